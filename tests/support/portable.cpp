#include "portable.h"

#include <random>
#include <stdexcept>

#include "core/files.h"

namespace test_support {

std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto p = base / core::path_from_utf8(prefix + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec) && !ec) return p;
    }
    throw std::runtime_error("cannot make a scratch folder under " + base.string());
}

}  // namespace test_support
