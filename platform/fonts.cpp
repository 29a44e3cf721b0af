#include "platform/fonts.h"

#include <array>
#include <string>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

struct StandIn {
    std::string_view name;
    std::string_view path;
};

constexpr std::array<StandIn, 8> STAND_INS{{
    {"bahnschrift.ttf", "fonts/truetype/opendin/OSP-DIN.ttf"},
    {"calibri.ttf", "fonts/truetype/crosextra/Carlito-Regular.ttf"},
    {"calibrib.ttf", "fonts/truetype/crosextra/Carlito-Bold.ttf"},
    {"arial.ttf", "fonts/truetype/liberation2/LiberationSans-Regular.ttf"},
    {"arialbd.ttf", "fonts/truetype/liberation2/LiberationSans-Bold.ttf"},
    {"segoeuib.ttf", "fonts/truetype/open-sans/OpenSans-Bold.ttf"},
    {"tahomabd.ttf", "wine/fonts/tahomabd.ttf"},
    {"verdanab.ttf", "fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
}};

bool same_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

FontSetting font_setting() {
    const fs::path::string_type value = detail::font_setting_value();
    const auto sep = detail::font_list_separator();
    FontSetting out;
    bool have_folder = false;
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t cut = value.find(sep, start);
        if (cut == fs::path::string_type::npos) cut = value.size();
        const fs::path::string_type entry = value.substr(start, cut - start);
        start = cut + 1;
        if (entry.empty()) continue;
        const fs::path p(entry);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
            out.extra_files.push_back(p);
        } else if (!have_folder) {
            out.folder = p;
            have_folder = true;
        }
    }
    if (!have_folder) out.folder = detail::system_font_folder();
    return out;
}

fs::path font_folder() { return font_setting().folder; }

std::optional<fs::path> font_stand_in(std::string_view file_name) {
    for (const auto& s : STAND_INS)
        if (same_ascii_nocase(s.name, file_name)) return fs::path(s.path);
    return std::nullopt;
}

std::optional<fs::path> find_font(const fs::path& folder, std::string_view file_name) {
    std::error_code ec;
    fs::path direct = folder / fs::path(std::string(file_name));
    if (fs::exists(direct, ec)) return direct;
    if (auto rel = font_stand_in(file_name)) {
        fs::path p = folder / *rel;
        if (fs::exists(p, ec)) return p;
    }
    return std::nullopt;
}

}  // namespace platform
