#include "core/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/files_os.h"

namespace core {

namespace fs = std::filesystem;

std::filesystem::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return p;
}

fs::path path_from_utf8(std::string_view text) { return fs::path(text); }
std::string path_to_utf8(const fs::path& path) { return path.string(); }

namespace {

std::string errno_text(const std::string& what, const fs::path& p, int err = errno) {
    return what + " " + p.string() + ": " + std::strerror(err);
}

// Reads an open file to its end, refusing anything but a regular file of at
// most limit bytes. Closes fd.
Result<std::string> read_open_file(int fd, const fs::path& path, std::uint64_t limit, struct stat* st_out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::string msg = errno_text("cannot read", path);
        ::close(fd);
        return fail(msg);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("cannot read " + path.string() + ": not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return fail("cannot read " + path.string() + ": larger than " + std::to_string(limit) + " bytes");
    }
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        // A file that grows while it is read is read up to one byte past the
        // limit, enough to refuse it.
        if (got == out.size()) {
            if (got > limit) break;
            out.resize(std::min<std::uint64_t>(limit + 1, got + 65536));
        }
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string msg = errno_text("cannot read", path);
            ::close(fd);
            return fail(msg);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > limit) return fail("cannot read " + path.string() + ": larger than " + std::to_string(limit) + " bytes");
    out.resize(got);
    if (st_out) *st_out = st;
    return out;
}

// The file a chain of symbolic links at path leads to (path itself when it is
// no link). A chain that does not end is refused.
Result<fs::path> link_target(const fs::path& path) {
    fs::path p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) return fail("cannot follow the link " + p.string() + ": " + ec.message());
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return fail("cannot follow the link " + path.string() + ": " + std::strerror(ELOOP));
}

}  // namespace

namespace detail {

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}

std::optional<FileIdentity> file_identity(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                        static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace detail

namespace {

using detail::is_kept;

struct Replace {
    mode_t mode = 0644;
    std::optional<struct stat> owner;     // owner and group to keep, when known
    std::optional<struct timespec> mtime;  // modification time to give the file
};

// Writes data to a temporary file beside target and renames it over target
// (a link at target itself is replaced, not followed).
Result<void> replace_file(const fs::path& target, std::string_view data, const Replace& how) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text("cannot create a temporary file for", target));
    // Held until the file has its final name: the clean-up at the next start
    // leaves a temporary file alone while its writer is alive.
    (void)::flock(fd, LOCK_EX);
    auto give_up = [&](const std::string& what) {
        std::string msg = errno_text(what, target);
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(msg);
    };
    if (::fchmod(fd, how.mode) != 0) return give_up("cannot set the permissions of");
    if (how.owner && (how.owner->st_uid != ::geteuid() || how.owner->st_gid != ::getegid()))
        (void)::fchown(fd, how.owner->st_uid, how.owner->st_gid);  // only root may; a failure keeps ours
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up("cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (how.mtime) {
        struct timespec times[2] = {*how.mtime, *how.mtime};
        (void)::futimens(fd, times);
    }
    if (::fsync(fd) != 0) return give_up("cannot flush");
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return give_up("cannot replace");
    ::close(fd);
    return {};
}

}  // namespace

Result<fs::path> make_unique_folder(const fs::path& base, std::string_view prefix) {
    std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return fail(errno_text("cannot create a temporary folder in", base));
    return fs::path(tmpl);
}

Result<void> atomic_write(const fs::path& path, std::string_view data, Links links) {
    fs::path target = path;
    if (links == Links::follow) {
        auto followed = link_target(path);
        if (!followed) return fail(followed.error());
        target = followed.value();
    }
    if (is_kept(target))
        return fail("cannot replace " + path.string() + ": it could not be read or copied aside and is kept as it is");
    Replace how;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        // A device or a FIFO in the place of a data file is never replaced.
        if (!S_ISREG(st.st_mode)) return fail("cannot replace " + path.string() + ": not a regular file");
        how.mode = st.st_mode & 07777;
        how.owner = st;
    }
    return replace_file(target, data, how);
}

Result<std::string> read_file(const fs::path& path, std::uint64_t limit, Links links) {
    const int no_follow = links == Links::follow ? 0 : O_NOFOLLOW;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow);
    if (fd < 0) {
        if (errno == ELOOP && no_follow) return fail("cannot read " + path.string() + ": it is a symbolic link");
        return fail(errno_text("cannot open", path));
    }
    return read_open_file(fd, path, limit, nullptr);
}

Result<bool> entry_exists(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(errno_text("cannot look up", path));
}

Result<void> copy_aside(const fs::path& path, std::string_view suffix) {
    fs::path dest = path;
    dest += std::string(suffix);
    auto refuse = [&](const std::string& why) {
        return fail("cannot copy " + path.string() + " to " + dest.string() + ": " + why);
    };
    // A link could lead to any file of the system; its content has no place in
    // the program folder.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return refuse(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    struct stat st {};
    auto bytes = read_open_file(fd, path, DATA_FILE_LIMIT, &st);
    if (!bytes) return refuse(bytes.error());
    Replace how;
    how.mode = st.st_mode & 0777;
    how.mtime = st.st_mtim;
    auto r = replace_file(dest, bytes.value(), how);
    if (!r) return refuse(r.error());
    return {};
}

bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
    if (errno != EINVAL) return std::error_code(errno, std::generic_category());
    // A file system without the no-replace rename: a new link never
    // replaces an existing name either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
    return std::error_code(errno, std::generic_category());
}

fs::path code_page_path(const fs::path& path) { return path; }

bool file_writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

bool folder_writable(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

int remove_stale_temp_files(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!detail::is_temp_file_name(it->path().filename().string())) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0) continue;
        struct stat by_fd {}, by_name {};
        // The lock is free once its writer died; the name must still be this file.
        if (::fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(it->path().c_str(), &by_name) == 0 && by_name.st_ino == by_fd.st_ino &&
            by_name.st_dev == by_fd.st_dev && ::unlink(it->path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

FileLock::FileLock(const fs::path& path) {
    fs::path lock = path;
    lock += ".lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return;
        }
    }
    handle_ = fd;
}

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace core
