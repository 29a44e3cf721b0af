// Running the engine on Linux: one child process per read, in a process
// group of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "recognition/ocr.h"
#include "recognition/tesseract_os.h"

extern char** environ;

namespace recognition {

namespace fs = std::filesystem;

namespace detail {

const char* const EXE_NAME = "tesseract";
const char PATH_SEP = ':';

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}


std::string path_variable() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

std::vector<fs::path> usual_install_places() { return {}; }

std::optional<fs::path> system_tessdata() {
    // A system install keeps its data in the share folder, one folder per
    // engine version; the newest version comes first.
    std::error_code ec;
    std::vector<fs::path> versions;
    // Stepped with an error code: a folder that fails mid-way ends the walk
    // instead of throwing out of start-up.
    for (fs::directory_iterator it("/usr/share/tesseract-ocr", ec), end; !ec && it != end; it.increment(ec))
        if (fs::is_directory(it->path() / "tessdata", ec)) versions.push_back(it->path() / "tessdata");
    std::sort(versions.begin(), versions.end(), std::greater<>());
    if (!versions.empty()) return versions.front();
    for (const char* p : {"/usr/share/tessdata", "/usr/local/share/tessdata"})
        if (fs::is_directory(p, ec)) return fs::path(p);
    return std::nullopt;
}

void set_tessdata_variable(const fs::path& folder) { ::setenv("TESSDATA_PREFIX", folder.c_str(), 1); }

}  // namespace detail

namespace {

// The reads now running, where end_ocr_reads() can reach them from a signal
// handler: a fixed table of plain character paths and atomics, claimed and
// filled by the reading thread, only read by the handler. A read that finds
// no free slot runs unlisted.
constexpr std::size_t PATH_CAP = 1024;
struct ReadSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 listed
    std::atomic<pid_t> pgid{0};
    char dir[PATH_CAP];
    char image[PATH_CAP];
    char tsv[PATH_CAP];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);
ReadSlot read_slots[64];

bool copy_path(char (&dst)[PATH_CAP], const fs::path& p) {
    const std::string& s = p.native();
    if (s.size() >= PATH_CAP) return false;
    std::memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

// Lists one read for the life of the object.
class ListedRead {
public:
    ListedRead(const fs::path& dir, const fs::path& image, const fs::path& tsv) {
        for (ReadSlot& s : read_slots) {
            int free = 0;
            if (!s.state.compare_exchange_strong(free, 1)) continue;
            if (copy_path(s.dir, dir) && copy_path(s.image, image) && copy_path(s.tsv, tsv)) {
                s.pgid.store(0);
                s.state.store(2);
                slot_ = &s;
            } else {
                s.state.store(0);
            }
            return;
        }
    }
    ~ListedRead() {
        if (!slot_) return;
        slot_->state.store(1);
        slot_->pgid.store(0);
        slot_->state.store(0);
    }
    ListedRead(const ListedRead&) = delete;
    ListedRead& operator=(const ListedRead&) = delete;
    void started(pid_t pgid) {
        if (slot_) slot_->pgid.store(pgid);
    }

private:
    ReadSlot* slot_ = nullptr;
};

// Waits for the child; one that runs past the limit is killed with its whole
// process group. Returns its wait status, or none when waiting failed.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit, bool& timed_out) {
    timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    const int fd = -1;
#endif
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (fd >= 0) ::close(fd);
            return status;
        }
        if (r < 0 && errno != EINTR) {
            if (fd >= 0) ::close(fd);
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (fd >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
    timed_out = true;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (fd >= 0) ::close(fd);
    return status;
}

}  // namespace

namespace detail {

fs::path temp_root() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : base;
}

bool own_real_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

long this_process_id() { return static_cast<long>(::getpid()); }

bool other_process_gone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace detail

void end_ocr_reads() noexcept {
    const int saved = errno;
    for (ReadSlot& s : read_slots) {
        if (s.state.load() != 2) continue;
        const pid_t pg = s.pgid.load();
        if (pg > 0) ::kill(-pg, SIGKILL);
        ::unlink(s.image);
        ::unlink(s.tsv);
        ::rmdir(s.dir);
    }
    errno = saved;
}

TesseractEngine::TesseractEngine(std::string cmd, std::optional<fs::path> tessdata, std::chrono::milliseconds limit)
    : cmd_(std::move(cmd)), limit_(limit) {
    // Parallel reads run many engines at once: each gets one thread so that
    // they do not oversubscribe the processors.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        if (kv.starts_with("OMP_THREAD_LIMIT=")) continue;
        if (tessdata && kv.starts_with("TESSDATA_PREFIX=")) continue;
        env_.emplace_back(kv);
    }
    env_.emplace_back("OMP_THREAD_LIMIT=1");
    if (tessdata) env_.push_back("TESSDATA_PREFIX=" + tessdata->string());
}

core::Result<OcrData> TesseractEngine::image_to_data(const cv::Mat& img, const std::string& config) {
    if (img.empty()) return core::fail("empty image");
    detail::ReadFolder dir;
    if (dir.path().empty()) return core::fail(std::string("cannot create a temporary folder: ") + std::strerror(errno));
    const fs::path image = dir.path() / "glyph.png";
    const fs::path outbase = dir.path() / "out";
    fs::path tsv = outbase;
    tsv += ".tsv";
    ListedRead listed(dir.path(), image, tsv);
    if (auto written = detail::write_read_image(image, img); !written) return core::fail(written.error());

    // A bare name is looked up now, with the same search as discovery (absolute
    // PATH entries only), so a program in the working folder is never started.
    std::string exe = cmd_;
    if (exe.find('/') == std::string::npos) {
        const auto found = detail::search_path(exe, detail::path_variable());
        if (!found) return core::fail("cannot start " + cmd_ + ": not found on PATH");
        exe = found->string();
    }
    std::vector<std::string> args = detail::engine_args(exe, image, outbase, config);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The child leads a process group of its own, so that a read past its
    // time limit can be ended with everything it started; it starts with no
    // signal blocked, whatever the calling thread blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return core::fail("cannot start " + cmd_ + ": " + std::strerror(rc));
    listed.started(pid);
    bool timed_out = false;
    const auto status = wait_child(pid, limit_, timed_out);
    if (!status) return core::fail(std::string("cannot wait for the OCR engine: ") + std::strerror(errno));
    if (timed_out) return core::fail("the OCR engine took too long and was ended");
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return core::fail("the OCR engine failed");
    auto text = core::read_file(tsv);
    if (!text) return core::fail("the OCR engine wrote no output");
    return parse_tsv(text.value());
}

}  // namespace recognition
