#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "fishing/components.h"
#include "fishing/detector.h"
#include "fishing/hsv.h"

namespace fishing {

namespace {

int trunc_to_int(double x) { return static_cast<int>(core::trunc_int(x)); }

struct Candidate {
    double bcx, bcy, crad;  // band pixels; whole or half pixels
};

// Share of the pixels at 2.0..2.7 radii from (ix, iy) whose HSV value (the
// largest channel) is below 100, over the 2*rp square around it, which lies
// inside the band.
double dark_share(const cv::Mat& band, int ix, int iy, int rp, double crad) {
    const double lo = 2.0 * crad, hi = 2.7 * crad;
    long ring = 0, dark = 0;
    for (int dy = -rp; dy < rp; ++dy) {
        const auto* row = band.ptr<cv::Vec3b>(iy + dy);
        for (int dx = -rp; dx < rp; ++dx) {
            const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            if (d < lo || d > hi) continue;
            ++ring;
            const cv::Vec3b& px = row[ix + dx];
            if (px[0] < 100 && px[1] < 100 && px[2] < 100) ++dark;
        }
    }
    return ring == 0 ? 0.0 : static_cast<double>(dark) / static_cast<double>(ring);
}

}  // namespace

bool Detector::locate(const cv::Mat& frame) {
    const int x0 = trunc_to_int(w * SEARCH_X0), x1 = trunc_to_int(w * SEARCH_X1);
    const int y0 = trunc_to_int(h * SEARCH_Y0), y1 = trunc_to_int(h * SEARCH_Y1);
    const int bx1 = std::min(x1, frame.cols), by1 = std::min(y1, frame.rows);
    if (bx1 <= x0 || by1 <= y0) return false;
    CV_Assert(frame.type() == CV_8UC3);
    const cv::Mat band = frame(cv::Range(y0, by1), cv::Range(x0, bx1));

    const double s = h / BASE_H;
    // The red mask, on the rows that can hold a disc. A disc is at least
    // 40 s rows tall, so it shows red on one of the rows sampled every `step`,
    // and lies wholly within 85 s rows of it: the mask is made only within
    // `reach` rows of sampled rows with red. A component touching the edge of
    // such a stretch may go on beyond it; it cannot be a disc, and is dropped.
    cv::Mat red = cv::Mat::zeros(band.size(), CV_8U);
    auto red_row = [&](int y) {
        const auto* p = band.ptr<cv::Vec3b>(y);
        auto* m = red.ptr<unsigned char>(y);
        bool any = false;
        for (int x = 0; x < band.cols; ++x)
            if (detail::is_disc_red(p[x][0], p[x][1], p[x][2])) {
                m[x] = 255;
                any = true;
            }
        return any;
    };
    const int step = std::max(1, trunc_to_int(40 * s) / 5);
    const int reach = static_cast<int>(std::ceil(85 * s)) + 1;
    std::vector<std::pair<int, int>> stretches;  // first and last row
    for (int y = 0; y < band.rows; y += step) {
        if (!red_row(y)) continue;
        const int a = std::max(0, y - reach), b = std::min(band.rows - 1, y + reach);
        if (!stretches.empty() && a <= stretches.back().second + 1)
            stretches.back().second = b;
        else
            stretches.emplace_back(a, b);
    }
    for (const auto& [a, b] : stretches)
        for (int y = a; y <= b; ++y)
            if (y % step != 0) (void)red_row(y);
    auto cut_by_stretch = [&](const detail::Component& c) {
        const int bottom = c.top + c.height - 1;
        for (const auto& [a, b] : stretches)
            if ((c.top == a && a > 0) || (bottom == b && b < band.rows - 1)) return true;
        return false;
    };
    const std::vector<detail::Component> comps = detail::mask_components(red);

    const double a_lo = (1200 * s) * s, a_hi = (5500 * s) * s;
    const double side_lo = 40 * s, side_hi = 85 * s;
    std::vector<Candidate> cands;
    for (const auto& comp : comps) {
        if (cut_by_stretch(comp)) continue;
        const int bw = comp.width, bh = comp.height;
        if (bw < side_lo || bw > side_hi) continue;
        if (bh < side_lo || bh > side_hi) continue;
        const double aspect = static_cast<double>(bw) / std::max(1, bh);
        if (aspect < 0.75 || aspect > 1.33) continue;
        // A closed glyph on the disc cuts it into rings and islands: the area
        // and fill tests count the disc by its outline, holes included.
        const int a = detail::filled_area(comp);
        if (a < a_lo || a > a_hi) continue;
        if (static_cast<double>(a) / (static_cast<double>(bw) * bh) < 0.55) continue;

        const double bcx = comp.left + bw / 2.0;
        const double bcy = comp.top + bh / 2.0;
        const double crad = (bw + bh) / 4.0;
        const int iy = trunc_to_int(bcy), ix = trunc_to_int(bcx), rp = trunc_to_int(3.0 * crad);
        if (iy - rp < 0 || ix - rp < 0 || iy + rp > band.rows || ix + rp > band.cols) continue;
        if (dark_share(band, ix, iy, rp, crad) < 0.5) continue;
        // The analysed square of the geometry this disc would give must lie in
        // the frame: a square cut short by the frame's edge gives no reading,
        // and the search would not run again while the disc stays in view.
        const int nb = fitted_box(crad);
        const int ncx = static_cast<int>(core::round_int(x0 + bcx));
        const int ncy = static_cast<int>(core::round_int(y0 + bcy));
        if (ncx - nb < 0 || ncy - nb < 0 || ncx + nb > frame.cols || ncy + nb > frame.rows) continue;
        cands.push_back({bcx, bcy, crad});
    }
    if (cands.empty()) return false;

    auto dist = [&](const Candidate& c) { return std::abs(x0 + c.bcx - cx) + std::abs(y0 + c.bcy - cy); };
    std::stable_sort(cands.begin(), cands.end(),
                     [&](const Candidate& l, const Candidate& r) { return dist(l) < dist(r); });
    const Candidate& best = cands.front();
    set_center(static_cast<int>(core::round_int(x0 + best.bcx)), static_cast<int>(core::round_int(y0 + best.bcy)));
    _fit_geometry(best.crad);
    return true;
}

}  // namespace fishing
