#pragma once
// Keeps a screenshot of the test display when TARNWICK_SHOT names a folder.

#include <cstdlib>
#include <string>

#include "tests/app/screenshot.h"

namespace wavetest {

inline void shot(const std::string& name) {
    const char* dir = std::getenv("TARNWICK_SHOT");
    if (dir && *dir) apptest::save_screenshot(std::string(dir) + "/" + name + ".png");
}

}  // namespace wavetest
