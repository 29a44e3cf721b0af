#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace core {

namespace fs = std::filesystem;

std::filesystem::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return p;
}

const fs::path& base_dir() {
    static const fs::path dir = [] {
        if (const char* home = std::getenv("TARNWICK_HOME"); home && *home) {
            std::error_code ec;
            fs::path p = fs::absolute(home, ec);
            return ec ? fs::path(home) : p;
        }
        return executable_path().parent_path();
    }();
    return dir;
}

static std::string errno_text(const std::string& what, const fs::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

Result<void> atomic_write(const fs::path& path, std::string_view data) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp.XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text("cannot create a temporary file for", path));
    // mkstemp makes the file 0600; data files are ordinary user files.
    ::fchmod(fd, 0644);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string msg = errno_text("cannot write", path);
            ::close(fd);
            ::unlink(tmpl.c_str());
            return fail(msg);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::string msg = errno_text("cannot flush", path);
        ::unlink(tmpl.c_str());
        return fail(msg);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        std::string msg = errno_text("cannot replace", path);
        ::unlink(tmpl.c_str());
        return fail(msg);
    }
    return {};
}

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errno_text("cannot open", path));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail(errno_text("cannot read", path));
    return ss.str();
}

Result<void> copy_aside(const fs::path& path, std::string_view suffix) {
    fs::path dest = path;
    dest += std::string(suffix);
    std::error_code ec;
    fs::copy_file(path, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy " + path.string() + " to " + dest.string() + ": " + ec.message());
    auto t = fs::last_write_time(path, ec);
    if (!ec) fs::last_write_time(dest, t, ec);
    return {};
}

bool folder_writable(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace core
