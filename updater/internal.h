#pragma once
// Pieces of the apply step shared between its source files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "updater/updater.h"

namespace updater::detail {

struct StageLimits {
    std::int64_t max_members = 10000;
    std::int64_t max_unpacked_bytes = std::int64_t{2} << 30;
};

// The manifest a version.json body holds: a JSON object with a "version";
// none for anything else.
std::optional<UpdateManifest> read_manifest(std::string_view body);

// Tests every member of the archive, then extracts them all into staging
// (an empty folder). Errors carry the user's message.
core::Result<void> stage_archive(const std::filesystem::path& zip_path,
                                 const std::filesystem::path& staging, const StageLimits& limits);

// The member names exactly as the archive's central directory holds them
// (NUL bytes included, which the zip library would hide), in order; none when
// the directory cannot be read.
std::optional<std::vector<std::string>> central_directory_names(const std::filesystem::path& zip_path);

// Refuses, before anything is made or fetched, an update whose swap could not
// name its folders (the temporary folder root, the program folder, the
// program): on Windows the script's paths must hold no character the command
// shell reads as part of a command; the helper mode elsewhere takes any path.
core::Result<void> _check_swap_paths(const std::filesystem::path& temp_root, const ApplyOptions& options);

// Starts the swap for the filled staging folder and returns once it runs; the
// swap waits for the program to end (the helper mode for the process, the
// Windows script for two seconds).
core::Result<void> _launch_swap(const std::filesystem::path& staging,
                                const std::vector<std::string>& deletions, const LogFn& log,
                                const ApplyOptions& options);

// An entry of outside text fit for one log line: control bytes and the
// backslash are written as escapes.
std::string printable(std::string_view text);

// The same for a Windows path shown to the user: its backslashes stay.
std::string printable_path(std::string_view text);

// One line of the swap's report as the helper writes it: a time stamp, the
// text and a line break.
std::string report_line(const std::string& text);

// Starts argv[0] with argv as a new session, without a shell and without
// waiting; standard input reads /dev/null and standard output and error go to
// output (appended; /dev/null when empty). Only descriptors 0-2 are passed on.
core::Result<long> spawn_detached(const std::vector<std::string>& argv,
                                  const std::filesystem::path& output);

}  // namespace updater::detail
