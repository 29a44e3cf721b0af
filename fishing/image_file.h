#pragma once
// The bot's image files: learnt letters, review images of missed guesses and
// the debug images of presses.

#include <filesystem>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "core/result.h"

namespace fishing {

// Encodes img as a PNG and puts it at path whole: a temporary file beside it,
// then a rename, so a quit or a full disk never leaves a cut image; a link at
// path is replaced, never written through. The error text on failure.
core::Result<void> write_png(const std::filesystem::path& path, const cv::Mat& img);

// The debug images of the presses, in one folder that is made at the first
// save. A save that fails gives a line to print the first time only: a folder
// that takes no file is said once, not at every press.
class DebugImages {
public:
    explicit DebugImages(std::filesystem::path folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }
    // Writes img as folder/stem.png, replacing an earlier image of that name;
    // with keep_earlier the first free name of stem.png, stem_2.png, ... (an
    // image of the same second keeps the one before). The line to print, or ""
    // when there is none.
    std::string save(const std::string& stem, const cv::Mat& img, bool keep_earlier = false);

private:
    std::filesystem::path folder_;
    bool failure_said_ = false;
};

}  // namespace fishing
