#include "fishing/image_file.h"

#include <string_view>
#include <system_error>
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

std::string DebugImages::save(const std::string& stem, const cv::Mat& img, bool keep_earlier) {
    auto written = [&]() -> core::Result<void> {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) return core::fail(ec.message());
        std::filesystem::path path = folder_ / (stem + ".png");
        for (int k = 2; keep_earlier; ++k) {
            const auto there = core::entry_exists(path);
            if (!there) return core::fail(there.error());
            if (!there.value()) break;
            path = folder_ / (stem + "_" + std::to_string(k) + ".png");
        }
        return write_png(path, img);
    }();
    if (written || failure_said_) return "";
    failure_said_ = true;
    return "เซฟภาพ debug ลง " + folder_.filename().string() + "/ ไม่ได้ (" + written.error() +
           ") — ภาพต่อจากนี้ที่เซฟไม่ได้จะไม่บอกซ้ำ";
}

}  // namespace fishing
