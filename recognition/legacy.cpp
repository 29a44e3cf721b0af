#include "recognition/legacy.h"

namespace recognition {

cv::Mat orange_mask(const Frame&, int, int, int, int) { return {}; }
std::optional<Box> find_highlight_box(const Frame&, int, int, int, int, double, double) { return std::nullopt; }
std::optional<Letter> ocr_box_letter(const cv::Mat&, const Box&, double) { return std::nullopt; }
std::optional<Letter> ocr_box_letter(OcrEngine&, const cv::Mat&, const Box&, double) { return std::nullopt; }

}  // namespace recognition
