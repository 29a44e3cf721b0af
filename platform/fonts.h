#pragma once
// Where the program finds the TrueType files that it draws letter shapes from.
//
// Code asks for a font by its Windows file name ("arial.ttf"). The font folder
// is the folder named by the environment variable TARNWICK_FONT_DIR, or when
// it is unset the system's: /usr/share on Linux, the Windows font folder on
// Windows. In that folder a file of the asked-for name is
// used when it exists; otherwise the stand-in that the setup script installs
// for that name, at its place below the folder.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The font setting TARNWICK_FONT_DIR is a list of paths separated by ':'
// (';' on Windows). Entries that are regular files are further fonts (the
// user's copy of a font seen in the game), whose shapes join those of the
// known fonts; the first other entry is the font folder (the system's when
// there is none). Empty entries are left out.
// Read on every call.
struct FontSetting {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> extra_files;
};
FontSetting font_setting();

// The folder of font_setting().
std::filesystem::path font_folder();

// The Debian stand-in for a Windows font file name, relative to the default
// font folder ("fonts/truetype/liberation2/LiberationSans-Regular.ttf" for
// "arial.ttf"); none for a name without a stand-in. Names compare without case.
std::optional<std::filesystem::path> font_stand_in(std::string_view file_name);

// The file to open for file_name in folder: folder/file_name when something
// exists there, else folder/stand-in when that exists; none when neither does.
std::optional<std::filesystem::path> find_font(const std::filesystem::path& folder,
                                               std::string_view file_name);

namespace detail {
// The operating system's side of the setting: the variable's value as a path
// string, the list separator, and the system font folder.
std::filesystem::path::string_type font_setting_value();
std::filesystem::path::value_type font_list_separator();
std::filesystem::path system_font_folder();
}  // namespace detail

}  // namespace platform
