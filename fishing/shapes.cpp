#include "fishing/shapes.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "fishing/constants.h"
#include "platform/fonts.h"

namespace fishing {

double shape_iou(const Shape& a, const Shape& b) {
    const auto inter = (a.bits & b.bits).count();
    const auto uni = (a.bits | b.bits).count();
    return static_cast<double>(inter) / static_cast<double>(uni == 0 ? 1 : uni);
}

namespace detail {

std::optional<Shape> _norm(const cv::Mat& mask) {
    CV_Assert(mask.dims == 2 && mask.channels() == 1);
    cv::Mat m8;
    if (mask.depth() == CV_8U)
        m8 = mask;
    else
        mask.convertTo(m8, CV_8U);  // 0/1 of another depth
    cv::Mat nz = m8 != 0;
    cv::Rect bb = cv::boundingRect(nz);
    if (bb.area() == 0) return std::nullopt;
    cv::Mat small;
    cv::resize(nz(bb), small, cv::Size(SHAPE_SIDE, SHAPE_SIDE), 0, 0, cv::INTER_AREA);
    Shape s;
    for (int r = 0; r < SHAPE_SIDE; ++r) {
        const auto* row = small.ptr<unsigned char>(r);
        for (int c = 0; c < SHAPE_SIDE; ++c)
            if (row[c] > 100) s.set(r, c);
    }
    return s;
}

}  // namespace detail

std::pair<std::optional<std::string>, double> ocr_letter(const cv::Mat& mask,
                                                         const std::vector<ShapeTemplate>& font_tpls) {
    auto n = detail::_norm(mask);
    if (!n) return {std::nullopt, 0.0};
    std::optional<std::string> best;
    double score = 0.0;
    for (const auto& t : font_tpls) {
        double iou = shape_iou(*n, t.shape);
        if (iou > score) {
            best = t.ch;
            score = iou;
        }
    }
    return {best, score};
}

cv::Mat draw_text(const std::filesystem::path&, int, const std::string&, cv::Size canvas, cv::Point) {
    return cv::Mat::zeros(canvas, CV_8U);
}

std::vector<ShapeTemplate> build_font_templates(const std::filesystem::path&) { return {}; }
std::vector<ShapeTemplate> build_font_templates() { return build_font_templates(platform::font_folder()); }
RoundTemplates build_round_templates(const std::filesystem::path&) { return {}; }
RoundTemplates build_round_templates() { return build_round_templates(platform::font_folder()); }

}  // namespace fishing
