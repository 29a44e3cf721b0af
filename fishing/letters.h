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

#include "fishing/shapes.h"

namespace fishing {

// True for the characters a letter can be: A-Z, 0-9 and "?".
bool is_letter(std::string_view ch);

// The file-name stem of a letter: "QMARK" for "?", the letter itself otherwise.
std::string safe_name(std::string_view ch);

// Letter -> list of 0/1 masks (CV_8U, 1 for a letter pixel), keeping the order in
// which letters were first added. No list is empty. Each mask's shape (_norm)
// is made once, when the mask is added, for the per-frame matching.
class LetterTemplates {
public:
    using Entry = std::pair<std::string, std::vector<cv::Mat>>;
    using ShapeEntry = std::pair<std::string, std::vector<Shape>>;

    // The masks of a letter, or nullptr when it has none.
    const std::vector<cv::Mat>* find(std::string_view letter) const;
    // Appends a mask to a letter's list, creating the list at the end.
    void add(const std::string& letter, cv::Mat mask);
    // The shapes of the masks, letter by letter in the same order; a mask
    // without a letter pixel has no shape and is left out.
    const std::vector<ShapeEntry>& shapes() const { return shapes_; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::vector<ShapeEntry> shapes_;  // index for index with entries_
};

// The largest learnt letter image read, on either side: far above a letter
// square (70 pixels at 1080 lines), far below what would slow every frame.
inline constexpr int LETTER_IMAGE_MAX_SIDE = 512;

// The masks of the PNG files directly in letter_dir, names in code-point order;
// an empty map when the folder does not exist (it is not created). A folder that
// exists but cannot be listed throws std::filesystem::filesystem_error. Only
// regular files are read (no link is followed, a FIFO never blocks), PNG
// images of at most LETTER_IMAGE_MAX_SIDE pixels a side; any other file of a
// letter's name is skipped, said once a file through core::notice. A file that
// does not decode is skipped without a word.
LetterTemplates load_templates(const std::filesystem::path& letter_dir);
LetterTemplates load_templates();

// Stores mask (0/1, any size) as a new sample of ch under the first free name,
// unless it is empty or a sample already stored for ch has a shape IoU of 0.85 or
// more with it. Creates letter_dir first. The path written, or none when nothing
// was written (also when ch is no letter, or when the folder or the image
// could not be written: said in one line through core::notice).
std::optional<std::filesystem::path> save_letter_template(const std::filesystem::path& letter_dir,
                                                          std::string_view ch, const cv::Mat& mask);
std::optional<std::filesystem::path> save_letter_template(std::string_view ch, const cv::Mat& mask);

}  // namespace fishing
