#pragma once
// The operating system's half of the apply step (stage_posix.cpp,
// stage_win32.cpp): the files the download and the staging write, the
// archive opened by its path, and the environment.
// Internal to the updater.

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace updater::detail {

// A file made new for writing: creation fails when anything is at the path,
// a link or a reparse point included, so nothing is ever written through one.
// Closed when the object goes; finish() closes it, first flushing it to the
// disk when asked, and reports a failure seen only then (a full disk).
class NewFile {
public:
    // mode: the file's permission bits on POSIX, given it whatever the umask
    // says; Windows has none to set.
    static core::Result<NewFile> create(const std::filesystem::path& path, unsigned mode);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    core::Result<void> write(const char* data, std::size_t size);
    core::Result<void> finish(bool to_disk);

private:
    NewFile(int fd, std::filesystem::path path, unsigned mode);
    int fd_ = -1;
    std::filesystem::path path_;
    unsigned mode_ = 0;
};

// The archive at path opened read-only with the given zip_open flags; null
// with *error set when it cannot be opened. The path's own letters reach the
// system whatever they are (a Thai user's temporary folder).
zip_t* open_archive(const std::filesystem::path& path, int flags, int* error);

// "what path: the C library's text for errno".
std::string errno_text(const std::string& what, const std::filesystem::path& path);

// Removes an environment variable of this process.
void _clear_env(const char* name);

}  // namespace updater::detail
