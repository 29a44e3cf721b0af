#include "fishing/letters.h"

#include "fishing/constants.h"
#include "fishing/shapes.h"

namespace fishing {

bool is_letter(std::string_view ch) {
    if (ch.size() != 1) return false;
    const char c = ch[0];
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '?';
}

std::string safe_name(std::string_view ch) {
    for (const auto& p : SAFE_NAMES)
        if (p.ch == ch) return std::string(p.stem);
    return std::string(ch);
}

const std::vector<cv::Mat>* LetterTemplates::find(std::string_view letter) const {
    for (const auto& e : entries_)
        if (e.first == letter) return &e.second;
    return nullptr;
}

void LetterTemplates::add(const std::string& letter, cv::Mat mask) {
    for (auto& e : entries_)
        if (e.first == letter) {
            e.second.push_back(std::move(mask));
            return;
        }
    entries_.emplace_back(letter, std::vector<cv::Mat>{std::move(mask)});
}

LetterTemplates load_templates(const std::filesystem::path&) { return {}; }
LetterTemplates load_templates() { return load_templates(default_paths().letter_dir); }

std::optional<std::filesystem::path> save_letter_template(const std::filesystem::path&, std::string_view,
                                                          const cv::Mat&) {
    return std::nullopt;
}
std::optional<std::filesystem::path> save_letter_template(std::string_view ch, const cv::Mat& mask) {
    return save_letter_template(default_paths().letter_dir, ch, mask);
}

}  // namespace fishing
