#pragma once
// Points the program folder at a fresh temporary folder before anything asks
// for it: core::base_dir() is computed once per process, so this must happen
// during static initialisation, ahead of every test.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testhome {

inline const std::filesystem::path& dir() {
    static const std::filesystem::path d = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-eval-XXXXXX").string();
        const char* made = ::mkdtemp(tmpl.data());
        std::filesystem::path p = made ? made : "/tmp";
        ::setenv("TARNWICK_HOME", p.c_str(), 1);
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
