#include "recognition/ocr.h"

namespace recognition {

TesseractEngine::TesseractEngine(std::string cmd, std::optional<std::filesystem::path>) : cmd_(std::move(cmd)) {}
core::Result<OcrData> TesseractEngine::image_to_data(const cv::Mat&, const std::string&) {
    return core::fail("not yet");
}
core::Result<OcrData> parse_tsv(const std::string&) { return core::fail("not yet"); }
const TesseractSetup& discover_tesseract() {
    static TesseractSetup s;
    return s;
}

namespace detail {
std::optional<std::filesystem::path> _find_tesseract() { return std::nullopt; }
std::optional<std::filesystem::path> find_tesseract_in(const std::filesystem::path&, const std::string&) {
    return std::nullopt;
}
TessdataChoice find_tessdata(const std::filesystem::path&) { return {}; }
}  // namespace detail

}  // namespace recognition
