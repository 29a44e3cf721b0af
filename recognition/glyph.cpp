#include "recognition/glyph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "recognition/constants.h"

namespace recognition::detail {

std::optional<GlyphBitmap> _tight_glyph(const cv::Mat& gray, const Box& box, double margin) {
    // The padding comes from the box height on all four sides, also sideways.
    const std::int64_t m = core::trunc_int(static_cast<double>(box.height) * margin);
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{box.x} - m);
    const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{box.y} - m);
    const std::int64_t x1 = std::min<std::int64_t>(gray.cols, std::int64_t{box.x} + box.width + m);
    const std::int64_t y1 = std::min<std::int64_t>(gray.rows, std::int64_t{box.y} + box.height + m);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    const cv::Mat crop = gray(cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                       static_cast<int>(y1 - y0)));

    cv::Mat bin;
    cv::threshold(crop, bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // The background covers most of a padded box: make it black whatever the
    // polarity of the tile, so strokes always come out white.
    if (cv::mean(bin)[0] > 127.0) cv::bitwise_not(bin, bin);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return std::nullopt;
    std::size_t best = 0;
    double best_area = -1.0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const double a = cv::contourArea(contours[i]);
        if (a > best_area) {
            best_area = a;
            best = i;
        }
    }
    const cv::Rect r = cv::boundingRect(contours[best]);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return GlyphBitmap(bin(r));
}

std::optional<GlyphTemplate> _norm_template(const std::optional<GlyphBitmap>& glyph) {
    if (!glyph || glyph->empty()) return std::nullopt;
    const int gh = glyph->rows;
    const int gw = glyph->cols;
    const int side = std::max(gh, gw);
    cv::Mat square = cv::Mat::zeros(side, side, CV_8UC1);
    // Centred without stretching; an odd leftover goes below and to the right.
    glyph->copyTo(square(cv::Rect((side - gw) / 2, (side - gh) / 2, gw, gh)));
    cv::Mat small;
    cv::resize(square, small, cv::Size(TEMPLATE_SIZE, TEMPLATE_SIZE), 0, 0, cv::INTER_AREA);
    cv::Mat f;
    small.convertTo(f, CV_32F);

    float* p = f.ptr<float>(0);
    const int n = TEMPLATE_SIZE * TEMPLATE_SIZE;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += p[i];
    const float mu = static_cast<float>(sum / n);
    double sq = 0.0;
    for (int i = 0; i < n; ++i) {
        p[i] -= mu;
        sq += static_cast<double>(p[i]) * static_cast<double>(p[i]);
    }
    const double norm = std::sqrt(sq);
    if (norm < 1e-6) return std::nullopt;
    const float fn = static_cast<float>(norm);
    for (int i = 0; i < n; ++i) p[i] /= fn;
    return f;
}

double dot(const float* a, const float* b, int n) {
    // Four independent vector sums, so additions overlap instead of waiting
    // on one long chain (the build forbids the compiler to reassociate).
    cv::v_float32x4 s0 = cv::v_setzero_f32(), s1 = s0, s2 = s0, s3 = s0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = s0 + cv::v_load(a + i) * cv::v_load(b + i);
        s1 = s1 + cv::v_load(a + i + 4) * cv::v_load(b + i + 4);
        s2 = s2 + cv::v_load(a + i + 8) * cv::v_load(b + i + 8);
        s3 = s3 + cv::v_load(a + i + 12) * cv::v_load(b + i + 12);
    }
    float tail = 0.0f;
    for (; i < n; ++i) tail += a[i] * b[i];
    return static_cast<double>(cv::v_reduce_sum((s0 + s1) + (s2 + s3))) + static_cast<double>(tail);
}

double template_score(const GlyphTemplate& a, const GlyphTemplate& b) {
    CV_Assert(a.type() == CV_32FC1 && b.type() == CV_32FC1 && a.isContinuous() && b.isContinuous() &&
              a.total() == b.total());
    return dot(a.ptr<float>(0), b.ptr<float>(0), static_cast<int>(a.total()));
}

}  // namespace recognition::detail
