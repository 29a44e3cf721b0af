#pragma once
// Learnt letter masks: one PNG per sample in the letters folder (Z.png, Z_2.png,
// ..., QMARK.png for "?"), loaded into an ordered map letter -> masks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace fishing {

// True for the characters a letter can be: A-Z, 0-9 and "?".
bool is_letter(std::string_view ch);

// The file-name stem of a letter: "QMARK" for "?", the letter itself otherwise.
std::string safe_name(std::string_view ch);

// Letter -> list of 0/1 masks (CV_8U, 1 for a letter pixel), keeping the order in
// which letters were first added. No list is empty.
class LetterTemplates {
public:
    using Entry = std::pair<std::string, std::vector<cv::Mat>>;

    // The masks of a letter, or nullptr when it has none.
    const std::vector<cv::Mat>* find(std::string_view letter) const;
    // Appends a mask to a letter's list, creating the list at the end.
    void add(const std::string& letter, cv::Mat mask);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

// The masks of the PNG files directly in letter_dir, names in code-point order;
// an empty map when the folder does not exist (it is not created). A folder that
// exists but cannot be listed throws std::filesystem::filesystem_error.
LetterTemplates load_templates(const std::filesystem::path& letter_dir);
LetterTemplates load_templates();

// Stores mask (0/1, any size) as a new sample of ch under the first free name,
// unless it is empty or a sample already stored for ch has a shape IoU of 0.85 or
// more with it. Creates letter_dir first. The path written, or none when nothing
// was written (also when ch is no letter or the image write failed).
std::optional<std::filesystem::path> save_letter_template(const std::filesystem::path& letter_dir,
                                                          std::string_view ch, const cv::Mat& mask);
std::optional<std::filesystem::path> save_letter_template(std::string_view ch, const cv::Mat& mask);

}  // namespace fishing
