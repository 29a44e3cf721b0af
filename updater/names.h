#pragma once
// Checks on names and paths that come from an update (delete-list entries,
// archive members) or go into the Windows swap script. They are the same on
// every system, so an update refused on Windows is refused everywhere and the
// checks run in every build's tests.

#include <optional>
#include <string>
#include <string_view>

namespace updater::detail {

// Lower case of the ASCII letters; every other byte stays.
std::string ascii_lower(std::string_view s);

// True for a path part that Windows does not keep as written or reads as a
// device: a reserved device name (CON, NUL, AUX, PRN, COM1-COM9, LPT1-LPT9, in
// any case, with or without an extension), a colon (a drive or an alternate
// data stream), or a trailing dot or blank, which Windows drops so that the
// part names another file. "." and ".." are left to the caller.
bool windows_unsafe_part(std::string_view part);

// True when s starts with a drive letter ("C:") or two separators ("\\server",
// "//server"), in either slash.
bool has_drive_or_share_prefix(std::string_view s);

// The first character of text that the command shell gives a meaning of its
// own, even between double quotes (% ^ & | < > " !), or none.
std::optional<char> shell_special_char(std::string_view text);

}  // namespace updater::detail
