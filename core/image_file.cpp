#include "core/image_file.h"

#include <limits>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace core {

Result<cv::Mat> read_image(const std::filesystem::path& path, int flags, std::uint64_t limit, Links links) {
    auto bytes = read_file(path, limit, links);
    if (!bytes) return fail(bytes.error());
    return decode_image(bytes.value(), flags);
}

Result<cv::Mat> decode_image(std::string_view b, int flags) {
    if (b.empty()) return fail("the file is empty");
    if (b.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("the file is too large");
    cv::Mat img;
    try {
        img = cv::imdecode(cv::Mat(1, static_cast<int>(b.size()), CV_8U, const_cast<char*>(b.data())), flags);
    } catch (const cv::Exception& e) {
        return fail(std::string("not an image: ") + e.what());
    }
    if (img.empty()) return fail("not an image");
    return img;
}

Result<std::string> encode_png(const cv::Mat& img) {
    if (img.empty()) return fail("no image to encode");
    std::vector<unsigned char> png;
    try {
        if (!cv::imencode(".png", img, png)) return fail("the image could not be encoded");
    } catch (const cv::Exception& e) {
        return fail(e.what());
    }
    return std::string(png.begin(), png.end());
}

Result<void> write_image(const std::filesystem::path& path, const cv::Mat& img) {
    auto png = encode_png(img);
    if (!png) return fail(png.error());
    return atomic_write(path, png.value(), Links::not_followed);
}

}  // namespace core
