#include "fishing/image_file.h"

#include <system_error>

#include "core/files.h"
#include "core/image_file.h"

namespace fishing {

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
        return core::write_image(path, img);
    }();
    if (written || failure_said_) return "";
    failure_said_ = true;
    return "เซฟภาพ debug ลง " + folder_.filename().string() + "/ ไม่ได้ (" + written.error() +
           ") — ภาพต่อจากนี้ที่เซฟไม่ได้จะไม่บอกซ้ำ";
}

}  // namespace fishing
