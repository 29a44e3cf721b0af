#include "fishing/image_file.h"

#include <string_view>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/files.h"

namespace fishing {

core::Result<void> write_png(const std::filesystem::path& path, const cv::Mat& img) {
    std::vector<unsigned char> png;
    try {
        if (img.empty() || !cv::imencode(".png", img, png)) return core::fail("the image could not be encoded");
    } catch (const cv::Exception& e) {
        return core::fail(e.what());
    }
    return core::atomic_write(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                              core::Links::not_followed);
}

}  // namespace fishing
