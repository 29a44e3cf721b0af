#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/files.h"
#include "updater/stage_os.h"

namespace updater::detail {

namespace fs = std::filesystem;

NewFile::NewFile(int fd, fs::path path, unsigned mode) : fd_(fd), path_(std::move(path)), mode_(mode) {}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), mode_(other.mode_) {
    other.fd_ = -1;
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

core::Result<NewFile> NewFile::create(const fs::path& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return core::fail(errno_text("cannot create", path));
    return NewFile(fd, path, mode);
}

core::Result<void> NewFile::write(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return core::fail(errno_text("cannot write", path_));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

core::Result<void> NewFile::finish(bool to_disk) {
    // The umask must not take the executable bits away.
    bool ok = ::fchmod(fd_, static_cast<mode_t>(mode_)) == 0;
    ok = ok && (!to_disk || ::fsync(fd_) == 0);
    int fd = fd_;
    fd_ = -1;
    ok = ::close(fd) == 0 && ok;
    if (!ok) return core::fail(errno_text("cannot write", path_));
    return {};
}

zip_t* open_archive(const fs::path& path, int flags, int* error) { return zip_open(path.c_str(), flags, error); }

void _clear_env(const char* name) { ::unsetenv(name); }

}  // namespace updater::detail
