#pragma once
// Points the program folder at a fresh temporary folder before anything asks
// for it: core::base_dir() is computed once per process, so this must happen
// during static initialisation, ahead of every test.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "portable.h"

namespace testhome {

inline const std::filesystem::path& dir() {
    static const std::filesystem::path d = [] {
        std::filesystem::path p = test_support::make_temp_dir("tarnwick-eval-");
        test_support::set_env("TARNWICK_HOME", core::path_to_utf8(p));
        return p;
    }();
    return d;
}

// Empties the folder between tests.
inline void clear() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir(), ec)) std::filesystem::remove_all(e.path(), ec);
}

namespace detail {
struct Home {
    Home() { (void)dir(); }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(dir(), ec);
    }
};
inline const Home home;
}  // namespace detail

}  // namespace testhome
