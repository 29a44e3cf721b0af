#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/files.h"
#include "updater/stage_os.h"

namespace updater::detail {

namespace fs = std::filesystem;

NewFile::NewFile(int fd, fs::path path, unsigned mode) : fd_(fd), path_(std::move(path)), mode_(mode) {}

NewFile::NewFile(NewFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)), mode_(other.mode_) {
    other.fd_ = -1;
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::_close(fd_);
}

core::Result<NewFile> NewFile::create(const fs::path& path, unsigned mode) {
    // _O_EXCL makes this CREATE_NEW: an existing entry, a link or a junction
    // included, is never opened. The handle is not inherited by children.
    int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return core::fail(errno_text("cannot create", path));
    return NewFile(fd, path, mode);
}

core::Result<void> NewFile::write(const char* p, std::size_t n) {
    while (n > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        int w = ::_write(fd_, p, chunk);
        if (w < 0) return core::fail(errno_text("cannot write", path_));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

core::Result<void> NewFile::finish(bool to_disk) {
    // _commit flushes the file's buffers to the disk.
    bool ok = !to_disk || ::_commit(fd_) == 0;
    int fd = fd_;
    fd_ = -1;
    ok = ::_close(fd) == 0 && ok;
    if (!ok) return core::fail(errno_text("cannot write", path_));
    return {};
}

zip_t* open_archive(const fs::path& path, int flags, int* error) {
    // zip_open() takes a name in the ANSI code page; the wide source takes any.
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_win32w_create(path.c_str(), 0, -1, &err);
    zip_t* za = src ? zip_open_from_source(src, flags, &err) : nullptr;
    if (!za) {
        if (src) zip_source_free(src);
        *error = zip_error_code_zip(&err);
    }
    zip_error_fini(&err);
    return za;
}

void _clear_env(const char* name) { (void)_putenv_s(name, ""); }  // an empty value removes it

}  // namespace updater::detail
