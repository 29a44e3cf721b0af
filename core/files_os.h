#pragma once
// What files.cpp shares with the operating-system halves of the file module
// (files_posix.cpp, files_win32.cpp). Only those files include it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace core::detail {

// A file as it is now: which file it is on which volume, its modification
// time and size. Two identities are equal only for the same, unchanged file.
using FileIdentity = std::array<std::uint64_t, 5>;
std::optional<FileIdentity> file_identity(const std::filesystem::path& p);

// Whether the file at p, as it is now, was marked by never_replace().
bool is_kept(const std::filesystem::path& p);

// The environment variable name as a path (in the system's own encoding of
// file names); none when it is unset or empty.
std::optional<std::filesystem::path> env_path(const char* name);

// Whether name has the form of the temporary files of a save,
// ".NAME.tmp.XXXXXX".
bool is_temp_file_name(const std::string& name);

}  // namespace core::detail
