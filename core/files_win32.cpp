#include "core/files.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "core/files_os.h"
#include "core/wide.h"

namespace core {

namespace fs = std::filesystem;

namespace {

std::string text(const fs::path& p) { return from_wide(p.native()); }

std::string win_text(const std::string& what, const fs::path& p, DWORD err = GetLastError()) {
    return what + " " + text(p) + ": " + windows_error_text(err);
}

// A kernel handle closed when it goes. Move-only.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset() {
        if (valid()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Attributes of the entry at p itself (a link is not followed), or none.
std::optional<DWORD> own_attributes(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data.dwFileAttributes;
}

bool is_link_entry(const fs::path& p) {
    auto a = own_attributes(p);
    return a && (*a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Reads an open file to its end, refusing anything but a regular file of at
// most limit bytes.
Result<std::string> read_open_file(HANDLE h, const fs::path& path, std::uint64_t limit,
                                   BY_HANDLE_FILE_INFORMATION* info_out) {
    if (GetFileType(h) != FILE_TYPE_DISK) return fail("cannot read " + text(path) + ": not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return fail(win_text("cannot read", path));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return fail("cannot read " + text(path) + ": not a regular file");
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit)
        return fail("cannot read " + text(path) + ": larger than " + std::to_string(limit) + " bytes");
    std::string out;
    out.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    for (;;) {
        // A file that grows while it is read is read up to one byte past the
        // limit, enough to refuse it.
        if (got == out.size()) {
            if (got > limit) break;
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, got + 65536)));
        }
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
        if (!ReadFile(h, out.data() + got, want, &n, nullptr)) return fail(win_text("cannot read", path));
        if (n == 0) break;
        got += n;
    }
    if (got > limit) return fail("cannot read " + text(path) + ": larger than " + std::to_string(limit) + " bytes");
    out.resize(got);
    if (info_out) *info_out = info;
    return out;
}

// The file a chain of symbolic links at path leads to (path itself when it is
// no link). A chain that does not end, or a reparse point that is no link
// (a junction, a mount point) in the place of a file, is refused.
Result<fs::path> link_target(const fs::path& path) {
    fs::path p = path;
    for (int hop = 0; hop < 40; ++hop) {
        if (!is_link_entry(p)) return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) return fail("cannot follow the link " + text(p) + ": it is no symbolic link to a file");
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return fail("cannot follow the link " + text(path) + ": too many levels of links");
}

bool sharing_trouble(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

// Renames from over to. A reader that opened the old file without sharing
// its deletion (an editor, a virus scanner) blocks the rename for a moment:
// it is retried for up to two seconds before the write is given up.
bool move_over(const fs::path& from, const fs::path& to, DWORD& err) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        err = GetLastError();
        if (!sharing_trouble(err) || std::chrono::steady_clock::now() >= until) return false;
        // A folder in the way never goes away by waiting.
        if (auto a = own_attributes(to); a && (*a & FILE_ATTRIBUTE_DIRECTORY)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::wstring random_suffix() {
    static constexpr wchar_t CHARS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::wstring s(6, L'x');
    for (auto& c : s) c = CHARS[pick(rng)];
    return s;
}

struct Replace {
    std::optional<DWORD> attributes;    // the read-only flag and the like, to keep
    std::optional<FILETIME> mtime;      // modification time to give the file
};

// Writes data to a temporary file beside target and renames it over target
// (a link at target itself is replaced, not followed).
Result<void> replace_file(const fs::path& target, std::string_view data, const Replace& how) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = L".";
    fs::path tmp;
    Handle h;
    for (int attempt = 0; attempt < 20 && !h.valid(); ++attempt) {
        tmp = dir / (L"." + target.filename().native() + L".tmp." + random_suffix());
        // Shared for deletion only, so the rename can take it while it is
        // open; the clean-up at the next start cannot open it meanwhile and
        // leaves a temporary file alone while its writer is alive.
        h = Handle(CreateFileW(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid() && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!h.valid()) return fail(win_text("cannot create a temporary file for", target));
    auto give_up = [&](const std::string& what, DWORD err) {
        std::string msg = win_text(what, target, err);
        h.reset();
        DeleteFileW(tmp.c_str());
        return fail(msg);
    };
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        if (!WriteFile(h.get(), p, want, &n, nullptr)) return give_up("cannot write", GetLastError());
        p += n;
        left -= n;
    }
    if (how.mtime) SetFileTime(h.get(), nullptr, nullptr, &*how.mtime);
    if (!FlushFileBuffers(h.get())) return give_up("cannot flush", GetLastError());
    DWORD err = 0;
    if (!move_over(tmp, target, err)) return give_up("cannot replace", err);
    h.reset();
    if (how.attributes) {
        const DWORD keep = *how.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        if (keep) SetFileAttributesW(target.c_str(), keep);
    }
    return {};
}

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(to_wide(text)); }
std::string path_to_utf8(const fs::path& path) { return from_wide(path.native()); }

std::filesystem::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            std::error_code ec;
            return fs::current_path(ec);
        }
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

namespace detail {

std::optional<fs::path> env_path(const char* name) {
    const std::wstring wname = to_wide(name);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n <= 1) return std::nullopt;
    std::wstring v(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
    if (got == 0 || got >= n) return std::nullopt;
    v.resize(got);
    return fs::path(v);
}

std::optional<FileIdentity> file_identity(const fs::path& p) {
    Handle h(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        (std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime,
                        0, (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

}  // namespace detail

Result<fs::path> make_unique_folder(const fs::path& base, std::string_view prefix) {
    const std::wstring name = to_wide(prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = base / (name + random_suffix());
        if (CreateDirectoryW(p.c_str(), nullptr)) return p;
        // A name in use, whatever is there, is passed over.
        const DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS) return fail(win_text("cannot create a temporary folder in", base, err));
    }
    return fail("cannot create a temporary folder in " + text(base) + ": every name is taken");
}

Result<void> atomic_write(const fs::path& path, std::string_view data, Links links) {
    fs::path target = path;
    if (links == Links::follow) {
        auto followed = link_target(path);
        if (!followed) return fail(followed.error());
        target = followed.value();
    }
    if (detail::is_kept(target))
        return fail("cannot replace " + text(path) + ": it could not be read or copied aside and is kept as it is");
    Replace how;
    if (auto a = own_attributes(target); a && !(links == Links::not_followed && (*a & FILE_ATTRIBUTE_REPARSE_POINT) &&
                                                !(*a & FILE_ATTRIBUTE_DIRECTORY))) {
        // A folder, a junction or a device in the place of a data file is
        // never replaced; a link to a file that is not followed is replaced
        // itself.
        if (*a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
            return fail("cannot replace " + text(path) + ": not a regular file");
        how.attributes = *a;
        if (*a & FILE_ATTRIBUTE_READONLY)
            return fail("cannot replace " + text(path) + ": the file is read-only");
    }
    return replace_file(target, data, how);
}

Result<std::string> read_file(const fs::path& path, std::uint64_t limit, Links links) {
    if (links == Links::not_followed && is_link_entry(path))
        return fail("cannot read " + text(path) + ": it is a symbolic link");
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.valid()) return fail(win_text("cannot open", path));
    return read_open_file(h.get(), path, limit, nullptr);
}

Result<bool> entry_exists(const fs::path& path) {
    if (own_attributes(path)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return fail(win_text("cannot look up", path, err));
}

Result<void> copy_aside(const fs::path& path, std::string_view suffix) {
    fs::path dest = path;
    dest += to_wide(suffix);
    auto refuse = [&](const std::string& why) {
        return fail("cannot copy " + text(path) + " to " + text(dest) + ": " + why);
    };
    // A link could lead to any file of the system; its content has no place in
    // the program folder. The file is opened as itself, never through a link.
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return refuse(windows_error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return refuse("it is a symbolic link");
    auto bytes = read_open_file(h.get(), path, DATA_FILE_LIMIT, &info);
    if (!bytes) return refuse(bytes.error());
    h.reset();
    Replace how;
    how.mtime = info.ftLastWriteTime;
    auto r = replace_file(dest, bytes.value(), how);
    if (!r) return refuse(r.error());
    return {};
}

bool is_link(const fs::path& path) { return is_link_entry(path); }

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING a rename never replaces anything.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
    return std::error_code(static_cast<int>(err), std::system_category());
}

namespace {

// Whether text converts to the ANSI code page and back unchanged.
bool code_page_holds(const std::wstring& text) {
    if (text.empty()) return true;
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, &lossy);
    return n > 0 && !lossy;
}

}  // namespace

fs::path code_page_path(const fs::path& path) {
    if (code_page_holds(path.native())) return path;
    const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return path;
    std::wstring shorter(n, L'\0');
    const DWORD got = GetShortPathNameW(path.c_str(), shorter.data(), n);
    if (got == 0 || got >= n) return path;
    shorter.resize(got);
    return code_page_holds(shorter) ? fs::path(shorter) : path;
}

bool file_writable(const fs::path& path) {
    auto a = own_attributes(path);
    return a && !(*a & FILE_ATTRIBUTE_READONLY);
}

bool folder_writable(const fs::path& folder) {
    auto a = own_attributes(folder);
    if (!a || !(*a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The read-only flag of a folder means nothing on Windows: the only sure
    // answer is a file made and removed.
    fs::path probe = folder / (L".write-test." + random_suffix());
    Handle h(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return h.valid();
}

int remove_stale_temp_files(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!detail::is_temp_file_name(from_wide(it->path().filename().native()))) continue;
        // Opened unshared: a save still running holds its temporary file open
        // and so keeps it. A link is removed as itself, never followed.
        Handle h(CreateFileW(it->path().c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (h.valid()) ++removed;
    }
    return removed;
}

FileLock::FileLock(const fs::path& path) {
    fs::path lock = path;
    lock += L".lock";
    HANDLE h = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(lock.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    // The first byte stands for the whole file: nobody reads a lock file.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

FileLock::~FileLock() {
    if (handle_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}

}  // namespace core
