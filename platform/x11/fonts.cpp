#include "platform/fonts.h"

#include <cstdlib>

namespace platform {

std::filesystem::path font_folder() {
    if (const char* dir = std::getenv("TARNWICK_FONT_DIR"); dir && *dir) return std::filesystem::path(dir);
    return std::filesystem::path("/usr/share");
}

}  // namespace platform
