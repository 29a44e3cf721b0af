#include "recognition/ocr.h"

namespace recognition {

std::shared_ptr<OcrEngine> ocr_engine() { return nullptr; }
void set_ocr_engine(std::shared_ptr<OcrEngine>) {}

namespace detail {
std::vector<cv::Mat> _prep_variants(const cv::Mat&, const Box&, double) { return {}; }
std::string ocr_config(int) { return {}; }
OcrRead _ocr_char_conf(const cv::Mat&, int) { return {}; }
OcrRead _ocr_char_conf(OcrEngine&, const cv::Mat&, int) { return {}; }
OcrRead best_item(const OcrData&) { return {}; }
std::optional<double> _dark_letter_aspect(const cv::Mat&) { return std::nullopt; }
}  // namespace detail

}  // namespace recognition
