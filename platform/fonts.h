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

namespace platform {

// TARNWICK_FONT_DIR when set and not empty, else the system font folder. Read
// on every call.
std::filesystem::path font_folder();

// The Debian stand-in for a Windows font file name, relative to the default
// font folder ("fonts/truetype/liberation2/LiberationSans-Regular.ttf" for
// "arial.ttf"); none for a name without a stand-in. Names compare without case.
std::optional<std::filesystem::path> font_stand_in(std::string_view file_name);

// The file to open for file_name in folder: folder/file_name when something
// exists there, else folder/stand-in when that exists; none when neither does.
std::optional<std::filesystem::path> find_font(const std::filesystem::path& folder,
                                               std::string_view file_name);

}  // namespace platform
