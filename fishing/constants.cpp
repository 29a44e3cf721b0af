#include "fishing/constants.h"

#include "core/files.h"
#include "platform/fonts.h"

namespace fishing {

std::optional<std::string> name_char(std::string_view stem) {
    for (const auto& p : SAFE_NAMES)
        if (p.stem == stem) return std::string(p.ch);
    return std::nullopt;
}

DataPaths DataPaths::under(const std::filesystem::path& base,
                           const std::filesystem::path& font_dir) {
    DataPaths p;
    p.base_dir = base;
    p.letter_dir = base / "letters";
    p.review_dir = p.letter_dir / "review";
    p.debug_dir = base / "debug";
    p.cal_file = base / "latency.txt";
    p.font_dir = font_dir;
    return p;
}

DataPaths default_paths() {
    const platform::FontSetting fonts = platform::font_setting();
    DataPaths p = DataPaths::under(core::base_dir(), fonts.folder);
    p.extra_fonts = fonts.extra_files;
    return p;
}

}  // namespace fishing
