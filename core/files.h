#pragma once
// The program folder and safe file reads and writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace core {

// The program folder: the folder of the running executable, or the folder named
// by the TARNWICK_HOME environment variable when it is set (tests use it). Every
// data file of the program lives here. Computed once; never depends on the
// working directory.
const std::filesystem::path& base_dir();

// The path an environment variable names, read in the system's own encoding
// of file names (on Windows the wide environment); none when unset or empty.
std::optional<std::filesystem::path> path_from_env(const char* name);

// The folder of the running executable itself, whatever TARNWICK_HOME says.
std::filesystem::path executable_path();

// Paths as the program's UTF-8 text and back. On Windows a path built from a
// narrow string is read in the ANSI code page, which cannot hold every name
// (Thai user names): text that names a file goes through these.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The largest data file the program reads (the template store is a few MB).
inline constexpr std::uint64_t DATA_FILE_LIMIT = 64ull << 20;

// What a read or a write does with a symbolic link at its path.
enum class Links {
    follow,        // reads and writes the file the link leads to
    not_followed,  // a read refuses the link; a write replaces the link itself
};

// Writes data to a temporary file in the same folder, flushes it to disk and
// renames it over path, so the old file stays whole when anything fails. On
// failure the temporary file is removed. The new file keeps the permission bits
// of the file it replaces (0644 for a new one). When path is a symbolic link
// the file it leads to is replaced and the link stays (Links::follow), or the
// link itself is replaced by the new file and nothing is written through it
// (Links::not_followed). Either way a file marked never_replace is refused.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view data, Links links = Links::follow);

// Whole file as bytes. Only a regular file of at most limit bytes is read (a
// link to one too, unless links are not followed): a FIFO, a device or a
// longer file is refused without blocking and without reading past the limit.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit = DATA_FILE_LIMIT,
                              Links links = Links::follow);

// Whether anything is at path, a symbolic link that leads nowhere included:
// the free-name searches of the writers take such a name as used. An error
// when the name cannot be looked up (a folder that may not be searched), so a
// search never takes that for "free" or loops on it.
Result<bool> entry_exists(const std::filesystem::path& path);

// Copies path (content and times) to path + suffix, replacing an earlier copy.
// Only a regular file of at most DATA_FILE_LIMIT bytes is copied; a symbolic
// link is refused, whatever it leads to, and a link at the destination is
// replaced, never followed.
Result<void> copy_aside(const std::filesystem::path& path, std::string_view suffix);

// Marks the file at path, as it is now, as one this process must never
// replace: atomic_write refuses it from then on (also when reached through a
// link). A file that changed since, or another put in its place, is not kept.
void never_replace(const std::filesystem::path& path);
bool is_never_replaced(const std::filesystem::path& path);

// For a data file that exists but could not be read (why): copies it to
// path + ".broken", after which a save may replace it. When no copy can be made
// the file must never be replaced: this marks it so (never_replace), says so
// once per path through core::notice and returns false.
bool set_aside_unreadable(const std::filesystem::path& path, const std::string& why);

// Whether the entry at path is itself a link: a symbolic link, or on Windows
// any reparse point (a junction too), dangling or not. The standard library
// of the Windows build does not see these.
bool is_link(const std::filesystem::path& path);

// Renames from to to when nothing is at to yet; an existing entry at to is
// never replaced. Gives std::errc::file_exists when to is taken, another
// error when the rename fails otherwise, and no error on success.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A name of the existing entry at path that a program taking narrow names in
// the ANSI code page can open: path itself where the code page holds it, else
// its short (8.3) name where the volume keeps those, else path. path itself on
// Linux.
std::filesystem::path code_page_path(const std::filesystem::path& path);

// False when the existing file at path is marked read-only for this process
// (or is not there).
bool file_writable(const std::filesystem::path& path);

// A new folder in base named prefix followed by six random letters and
// digits: a folder this call made, never one that was there, which only this
// user may enter (0700 on POSIX; on Windows the temporary folder is the
// user's own). An error when none can be made.
Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& base, std::string_view prefix);

// True when folder is a directory this process can create files in.
bool folder_writable(const std::filesystem::path& folder);

// Removes the temporary files that a save cut short by a kill left in folder
// (".NAME.tmp.XXXXXX"); a save still running in another process keeps its
// own. Returns the number removed.
int remove_stale_temp_files(const std::filesystem::path& folder);

// An exclusive lock between processes on path + ".lock", held until the object
// goes. Taking it waits for another holder. Where the lock file cannot be made
// (a folder that takes no new file) the object holds nothing and held() is
// false: a write there fails anyway.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;  // the open lock file (a descriptor or a handle)
};

}  // namespace core
