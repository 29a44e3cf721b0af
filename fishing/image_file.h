#pragma once
// The debug images of the bot's presses (every image file of the bot is read
// and written with core/image_file.h).

#include <filesystem>
#include <string>
#include <utility>

#include <opencv2/core.hpp>


namespace fishing {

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
