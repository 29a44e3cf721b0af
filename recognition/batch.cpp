#include "recognition/batch.h"

namespace recognition::detail {

std::vector<std::optional<Letter>> _ocr_all(const cv::Mat&, const std::vector<Box>& boxes) {
    return std::vector<std::optional<Letter>>(boxes.size());
}
std::vector<std::optional<Letter>> ocr_all(TemplateStore&, OcrEngine&, const cv::Mat&, const std::vector<Box>& boxes,
                                           int) {
    return std::vector<std::optional<Letter>>(boxes.size());
}

}  // namespace recognition::detail
