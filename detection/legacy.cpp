#include "detection/legacy.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "detection/plate.h"

namespace detection::detail {

std::vector<Box> _legacy_glyph_boxes(const cv::Mat& frame_bgr, int val_min, int sat_max) {
    return _legacy_glyph_boxes(FrameContext(frame_bgr), val_min, sat_max);
}

std::vector<Box> _legacy_glyph_boxes(const FrameContext& ctx, int val_min, int sat_max) {
    // The thresholds are 8-bit bounds; a value outside that range is not a
    // threshold the mask can honour, so it finds nothing rather than a
    // silently clamped mask.
    if (val_min < 0 || val_min > 255 || sat_max < 0 || sat_max > 255)
        return {};
    cv::Mat& bright = ctx.scratch(0);
    cv::Mat& mask = ctx.scratch(1);
    cv::inRange(ctx.hsv(), cv::Scalar(0, 0, val_min), cv::Scalar(179, sat_max, 255), bright);
    // 7 wide, 5 high.
    static const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 5));
    cv::morphologyEx(bright, mask, cv::MORPH_CLOSE, kernel);

    std::vector<Box> boxes;
    for (const Box& b : outer_boxes(mask))
        if (b.width >= 3 && b.height >= 13)
            boxes.push_back(b);

    if (boxes.size() >= 2) {
        int hmax = 0;
        for (const Box& b : boxes) hmax = std::max(hmax, b.height);
        std::vector<double> tall;
        for (const Box& b : boxes)
            if (b.height >= 0.5 * hmax)
                tall.push_back(b.height);
        const double ref = core::median(tall);
        std::vector<Box> kept;
        for (const Box& b : boxes)
            if (0.7 * ref <= b.height && b.height <= 1.9 * ref)
                kept.push_back(b);
        boxes = std::move(kept);
    }
    if (boxes.size() < 3)
        return boxes;

    std::vector<double> hts;
    for (const Box& b : boxes) hts.push_back(b.height);
    const double hs = core::median(hts);

    bool have = false;
    std::size_t best_n = 0;
    double best_cy = 0.0;
    std::vector<Box> best;
    std::vector<Box> grp;
    for (const Box& b : boxes) {
        const double cy0 = centre_y(b);
        grp.clear();
        for (const Box& o : boxes)
            if (std::abs(centre_y(o) - cy0) <= 0.75 * hs)
                grp.push_back(o);
        if (!have || grp.size() > best_n || (grp.size() == best_n && cy0 > best_cy)) {
            have = true;
            best_n = grp.size();
            best_cy = cy0;
            best = grp;
        }
    }
    if (best.size() < 3)
        return best;

    std::stable_sort(best.begin(), best.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
    std::vector<double> diffs, bh;
    for (std::size_t i = 0; i < best.size(); ++i) {
        bh.push_back(best[i].height);
        if (i > 0)
            diffs.push_back(centre_x(best[i]) - centre_x(best[i - 1]));
    }
    const double step = core::median(diffs);
    const double medh = core::median(bh);
    if (step > 4.2 * medh)
        return {};
    return best;
}

}  // namespace detection::detail
