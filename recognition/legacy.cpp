#include "recognition/legacy.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "recognition/constants.h"

namespace recognition {

namespace {

// Best confidence and vote count per letter, in the order letters were first met.
struct Tally {
    std::vector<std::pair<Letter, std::pair<double, int>>> rows;
    void add(const Letter& ch, double conf) {
        for (auto& r : rows)
            if (r.first == ch) {
                if (conf > r.second.first) r.second.first = conf;
                ++r.second.second;
                return;
            }
        rows.push_back({ch, {conf > -1.0 ? conf : -1.0, 1}});
    }
    // Highest single confidence, then more votes, then the letter met first.
    std::optional<Letter> winner() const {
        const std::pair<Letter, std::pair<double, int>>* best = nullptr;
        for (const auto& r : rows)
            if (!best || r.second > best->second) best = &r;
        if (!best) return std::nullopt;
        return best->first;
    }
};

}  // namespace

cv::Mat orange_mask(const Frame& frame_bgr, int hue_center, int hue_tol, int sat_min, int val_min) {
    if (frame_bgr.empty()) return cv::Mat(frame_bgr.rows, frame_bgr.cols, CV_8UC1);
    cv::Mat hsv;
    cv::cvtColor(frame_bgr, hsv, cv::COLOR_BGR2HSV);
    // The hue range is clamped at both ends; it never wraps round.
    const cv::Scalar lo(std::max(0, hue_center - hue_tol), sat_min, val_min);
    const cv::Scalar hi(std::min(179, hue_center + hue_tol), 255, 255);
    cv::Mat mask;
    cv::inRange(hsv, lo, hi, mask);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 2);
    return mask;
}

std::optional<Box> find_highlight_box(const Frame& frame_bgr, int hue_center, int hue_tol, int sat_min, int val_min,
                                      double min_height_frac, double max_aspect) {
    const double H = frame_bgr.rows;
    const cv::Mat mask = orange_mask(frame_bgr, hue_center, hue_tol, sat_min, val_min);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::optional<Box> box;
    double best_area = -1.0;
    for (const auto& c : contours) {
        const cv::Rect r = cv::boundingRect(c);
        if (r.height < min_height_frac * H || r.height > 1.1 * H) continue;
        const double aspect = r.height == 0 ? 99.0 : static_cast<double>(r.width) / r.height;
        if (aspect > max_aspect || aspect < 0.25) continue;
        const double area = cv::contourArea(c);
        if (area > best_area) {
            best_area = area;
            box = r;
        }
    }
    return box;
}

std::optional<Letter> ocr_box_letter(OcrEngine& engine, const cv::Mat& gray, const Box& box, double margin) {
    const auto variants = detail::_prep_variants(gray, box, margin);
    if (variants.empty()) return std::nullopt;
    Tally tally;
    const OcrRead first = detail::_ocr_char_conf(engine, variants[0], 10);
    if (first.letter) {
        if (first.conf >= HIGH_CONF) return first.letter;
        tally.add(*first.letter, first.conf);
    }
    for (std::size_t v = 0; v < variants.size(); ++v)
        for (int psm : OCR_PSMS) {
            if (v == 0 && psm == 10) continue;
            const OcrRead r = detail::_ocr_char_conf(engine, variants[v], psm);
            if (r.letter) tally.add(*r.letter, r.conf);
        }
    if (auto w = tally.winner()) return w;
    // A thin upright stroke that the engine did not name is an I.
    const auto ratio = detail::_dark_letter_aspect(variants[0]);
    if (ratio && *ratio < 0.38) return Letter("I");
    return std::nullopt;
}

std::optional<Letter> ocr_box_letter(const cv::Mat& gray, const Box& box, double margin) {
    return ocr_box_letter(*ocr_engine(), gray, box, margin);
}

}  // namespace recognition
