#pragma once
// The program folder and safe file writes.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// The program folder: the folder of the running executable, or the folder named
// by the TARNWICK_HOME environment variable when it is set (tests use it). Every
// data file of the program lives here. Computed once; never depends on the
// working directory.
const std::filesystem::path& base_dir();

// The folder of the running executable itself, whatever TARNWICK_HOME says.
std::filesystem::path executable_path();

// Writes data to a temporary file in the same folder, flushes it to disk and
// renames it over path, so the old file stays whole when anything fails. On
// failure the temporary file is removed.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view data);

// Whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// Copies path (content and times) to path + suffix, replacing an earlier copy.
Result<void> copy_aside(const std::filesystem::path& path, std::string_view suffix);

// True when folder is a directory this process can create files in.
bool folder_writable(const std::filesystem::path& folder);

}  // namespace core
