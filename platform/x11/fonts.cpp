#include "platform/fonts.h"

#include <cstdlib>

namespace platform::detail {

std::filesystem::path::string_type font_setting_value() {
    const char* value = std::getenv("TARNWICK_FONT_DIR");
    return value ? value : "";
}

std::filesystem::path::value_type font_list_separator() { return ':'; }

std::filesystem::path system_font_folder() { return std::filesystem::path("/usr/share"); }

}  // namespace platform::detail
