#pragma once
// The program folder of a test process: core::base_dir() is computed once per
// process, so one temporary folder is set up during static initialisation and
// each test starts by emptying it (FishHome). The bot's files (letters/,
// debug/, latency.txt) go there and nowhere else.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fishing/constants.h"
#include "core/files.h"
#include "portable.h"

namespace fishtest {

inline const std::filesystem::path& home_dir() {
    static const std::filesystem::path d = [] {
        std::filesystem::path p = test_support::make_temp_dir("tarnwick-fish-ทดสอบ-");
        test_support::set_env("TARNWICK_HOME", core::path_to_utf8(p));
        return p;
    }();
    return d;
}

namespace detail {
struct Home {
    Home() { (void)home_dir(); }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(home_dir(), ec);
    }
};
inline const Home home;
}  // namespace detail

}  // namespace fishtest

// Empties the program folder for one test.
struct FishHome {
    const std::filesystem::path& dir = fishtest::home_dir();
    FishHome() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
    }
    // The bot's files under the folder, with a font folder that holds no font,
    // so that letter reading relies on learnt masks alone.
    fishing::DataPaths paths() const { return fishing::DataPaths::under(dir, dir / "no-fonts"); }
};
