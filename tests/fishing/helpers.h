#pragma once
// Shared fixtures of the fishing tests: a private folder, detectors built without
// fonts, and drawn masks.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "core/notice.h"
#include "fishing/constants.h"
#include "portable.h"

namespace ftest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        path_ = test_support::make_temp_dir("tarnwick-fish-ทดสอบ-");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The whole content of a file ("" when it cannot be read).
inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines given through core::notice while it lives (not the lines kept from
// before, which the sink gets at once).
struct Notices {
    Notices() {
        core::set_notice_sink([this](const std::string& l) {
            std::lock_guard lock(m);
            lines.push_back(l);
        });
        std::lock_guard lock(m);
        lines.clear();
    }
    ~Notices() { core::set_notice_sink(nullptr); }
    std::vector<std::string> get() {
        std::lock_guard lock(m);
        return lines;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// Data paths below a folder, with an empty font folder (no shapes are drawn).
inline fishing::DataPaths paths_without_fonts(const fs::path& base) {
    fs::create_directories(base / "no-fonts");
    return fishing::DataPaths::under(base, base / "no-fonts");
}

}  // namespace ftest

#include "platform/fonts.h"

namespace ftest {

// A font folder holding copies, named by their Windows names, of the
// installed stand-ins of the given fonts.
inline void link_fonts(const fs::path& folder, std::initializer_list<std::string_view> names) {
    fs::create_directories(folder);
    for (auto n : names) {
        auto rel = platform::font_stand_in(n);
        if (!rel) throw std::runtime_error("no stand-in for " + std::string(n));
        fs::copy_file(fs::path("/usr/share") / *rel, folder / std::string(n), fs::copy_options::overwrite_existing);
    }
}

}  // namespace ftest
