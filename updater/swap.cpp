#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "core/files.h"
#include "updater/internal.h"
#include "updater/swap_helper.h"
#include "updater/updater.h"

extern char** environ;

namespace updater {

namespace fs = std::filesystem;

namespace detail {

std::string report_line(const std::string& text) {
    std::time_t t = std::time(nullptr);
    char stamp[32] = {0};
    std::tm tm{};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", ::localtime_r(&t, &tm));
    return "[" + std::string(stamp) + "] update: " + text + "\n";
}

core::Result<long> spawn_detached(const std::vector<std::string>& argv, const fs::path& output) {
    if (argv.empty()) return core::fail("nothing to start");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string out = output.empty() ? std::string("/dev/null") : output.string();

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The program's own descriptors (the display connection, sockets, files)
    // are no business of the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own: the child outlives the program and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return core::fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    return static_cast<long>(pid);
}

core::Result<void> _check_swap_paths(const fs::path&, const ApplyOptions&) { return {}; }

core::Result<void> _launch_swap(const fs::path& staging, const std::vector<std::string>& deletions,
                                const LogFn& log, const ApplyOptions& options) {
    std::error_code ec;
    fs::path update_dir = fs::absolute(staging, ec).parent_path();
    fs::path program = options.program_dir.empty() ? _base_dir() : options.program_dir;
    fs::path helper = options.helper_exe.empty() ? core::executable_path() : options.helper_exe;
    fs::path start = options.start_exe.empty() ? core::executable_path() : options.start_exe;
    long pid = options.wait_pid != 0 ? options.wait_pid : static_cast<long>(::getpid());

    std::vector<std::string> argv = {helper.string(),
                                     SWAP_HELPER_FLAG,
                                     update_dir.string(),
                                     fs::absolute(program, ec).string(),
                                     std::to_string(pid),
                                     fs::absolute(start, ec).string()};
    // Unsafe entries are skipped here and tested again by the helper. Each one
    // skipped is said in the log and in the swap's report, which the helper
    // then continues.
    std::string report;
    for (const auto& d : deletions) {
        if (auto rel = _safe_rel(core::Json(d))) {
            argv.push_back(*rel);
            continue;
        }
        log(std::string(msg::DELETION_SKIPPED) + printable(d));
        report += report_line("skipped an unsafe deletion: " + printable(d));
    }
    fs::path report_file = update_dir / "swap.log";
    if (!report.empty()) {
        int fd = ::open(report_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return core::fail("cannot write " + report_file.string() + ": " + std::strerror(errno));
        bool ok = ::write(fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
        if (::close(fd) != 0 || !ok) return core::fail("cannot write " + report_file.string());
    }

    log(msg::READY);
    auto started = spawn_detached(argv, report_file);
    if (!started) return core::fail(started.error());
    if (options.helper_started) options.helper_started(started.value());
    return {};
}

}  // namespace detail

namespace {

void report(const std::string& line) {
    std::fputs(detail::report_line(line).c_str(), stderr);
    std::fflush(stderr);
}

bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // A process that has ended but is not yet reaped counts as gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

// The helper is normally the old program's own child, and then its parent
// changing is proof that the program ended, immune to the id being reused.
bool wait_for_end(pid_t pid, double limit_secs) {
    bool child = ::getppid() == pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_secs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (child ? ::getppid() != pid : process_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// True when every folder on the way from root to rel's last part is a real
// folder (or not there yet), never a link that could lead out of root.
bool folders_stay_inside(const fs::path& root, const fs::path& rel) {
    fs::path at = root;
    fs::path parent = rel.parent_path();
    for (const auto& part : parent) {
        at /= part;
        std::error_code ec;
        auto st = fs::symlink_status(at, ec);
        if (st.type() == fs::file_type::not_found) return true;
        if (ec || st.type() != fs::file_type::directory) return false;
    }
    return true;
}

core::Result<void> copy_file_to(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return core::fail("cannot read " + from.string() + ": " + std::strerror(errno));
    struct stat st{};
    ::fstat(in, &st);
    ::unlink(to.c_str());  // our own name, left over from an earlier attempt
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        std::string e = std::strerror(errno);
        ::close(in);
        return core::fail("cannot create " + to.string() + ": " + e);
    }
    std::string buf(65536, '\0');
    std::string error;
    while (error.empty()) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = "cannot read " + from.string() + ": " + std::strerror(errno);
        if (n <= 0) break;
        const char* p = buf.data();
        while (n > 0 && error.empty()) {
            ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) error = "cannot write " + to.string() + ": " + std::strerror(errno);
            else {
                p += w;
                n -= w;
            }
        }
    }
    if (error.empty() && (::fchmod(out, st.st_mode & 0777) != 0 || ::fsync(out) != 0))
        error = "cannot write " + to.string() + ": " + std::strerror(errno);
    ::close(in);
    if (::close(out) != 0 && error.empty())
        error = "cannot write " + to.string() + ": " + std::strerror(errno);
    if (!error.empty()) {
        ::unlink(to.c_str());
        return core::fail(error);
    }
    return {};
}

bool rename_path(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

// One swap: every change is recorded so that a failure can put the program
// folder back exactly as it was.
class Swap {
public:
    Swap(fs::path staging, fs::path root) : staging_(std::move(staging)), root_(std::move(root)) {}

    core::Result<void> prepare() {
        std::error_code ec;
        std::vector<fs::path> dirs, files;
        for (fs::recursive_directory_iterator it(staging_, ec), end; !ec && it != end; it.increment(ec)) {
            fs::path rel = it->path().lexically_relative(staging_);
            auto type = it->symlink_status(ec).type();
            if (type == fs::file_type::directory) dirs.push_back(rel);
            else if (type == fs::file_type::regular) files.push_back(rel);
            else return core::fail("unexpected entry in the staging folder: " + rel.string());
        }
        if (ec) return core::fail("cannot read " + staging_.string() + ": " + ec.message());
        std::sort(dirs.begin(), dirs.end());
        for (const auto& rel : dirs) {
            // The user's folders (which may well be links to another disk) are
            // left exactly as they are.
            if (detail::is_user_data(rel.generic_string())) continue;
            fs::path target = root_ / rel;
            if (!folders_stay_inside(root_, rel)) return core::fail("a link on the way to " + target.string());
            auto type = fs::symlink_status(target, ec).type();
            if (type == fs::file_type::directory) continue;
            if (type != fs::file_type::not_found) return core::fail("not a folder: " + target.string());
            if (!fs::create_directory(target, ec)) return core::fail("cannot create " + target.string() + ": " + ec.message());
            created_.push_back(target);
        }
        for (const auto& rel : files) {
            // An update brings the program, never the user's settings, learnt
            // templates, statistics or captures: a copy of those in the archive
            // would overwrite what the user has built up.
            if (detail::is_user_data(rel.generic_string())) {
                report("kept the user's " + rel.generic_string() + "; the update's copy is not installed");
                continue;
            }
            Step s;
            s.target = root_ / rel;
            if (!folders_stay_inside(root_, rel)) return core::fail("a link on the way to " + s.target.string());
            if (fs::symlink_status(s.target, ec).type() == fs::file_type::directory)
                return core::fail("a folder stands where the new file goes: " + s.target.string());
            s.fresh = s.target.string() + "~tarnwick-new";
            s.backup = s.target.string() + "~tarnwick-old";
            if (auto c = copy_file_to(staging_ / rel, s.fresh); !c) return c;
            steps_.push_back(std::move(s));
        }
        return {};
    }

    core::Result<void> commit(const std::vector<std::string>& deletions) {
        std::error_code ec;
        for (auto& s : steps_) {
            if (fs::symlink_status(s.target, ec).type() != fs::file_type::not_found) {
                ::unlink(s.backup.c_str());
                if (!rename_path(s.target, s.backup))
                    return core::fail("cannot move " + s.target.string() + " aside: " + std::strerror(errno));
                s.had_old = true;
            }
            if (!rename_path(s.fresh, s.target))
                return core::fail("cannot replace " + s.target.string() + ": " + std::strerror(errno));
            s.committed = true;
        }
        for (const auto& entry : deletions) {
            auto rel = detail::_safe_rel(core::Json(entry));
            if (!rel || !folders_stay_inside(root_, *rel)) {
                refused("skipped an unsafe deletion: " + detail::printable(entry));
                continue;
            }
            fs::path target = root_ / *rel;
            auto type = fs::symlink_status(target, ec).type();
            if (type == fs::file_type::not_found) continue;
            // Only plain files (or a link itself) are deleted, never a folder.
            if (type != fs::file_type::regular && type != fs::file_type::symlink) {
                refused("skipped a deletion that is no plain file: " + detail::printable(entry));
                continue;
            }
            fs::path aside = target.string() + "~tarnwick-del";
            ::unlink(aside.c_str());
            if (!rename_path(target, aside))
                return core::fail("cannot delete " + target.string() + ": " + std::strerror(errno));
            deleted_.push_back({target, aside});
        }
        return {};
    }

    void roll_back() {
        for (auto it = deleted_.rbegin(); it != deleted_.rend(); ++it) put_back(it->second, it->first);
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            if (it->committed) {
                if (it->had_old) put_back(it->backup, it->target);
                else ::unlink(it->target.c_str());
            } else {
                if (it->had_old) put_back(it->backup, it->target);
                ::unlink(it->fresh.c_str());
            }
        }
        std::error_code ec;
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) fs::remove(*it, ec);
    }

    // The deletions refused, as the report says them.
    const std::vector<std::string>& refused_lines() const { return refused_; }

    void finish() {
        for (const auto& s : steps_)
            if (s.had_old) ::unlink(s.backup.c_str());
        for (const auto& d : deleted_) ::unlink(d.second.c_str());
    }

private:
    struct Step {
        fs::path target, fresh, backup;
        bool had_old = false;
        bool committed = false;
    };

    void refused(const std::string& line) {
        report(line);
        refused_.push_back(line);
    }

    static void put_back(const fs::path& from, const fs::path& to) {
        if (!rename_path(from, to)) report("cannot restore " + to.string() + " from " + from.string());
    }

    fs::path staging_, root_;
    std::vector<Step> steps_;
    std::vector<fs::path> created_;
    std::vector<std::pair<fs::path, fs::path>> deleted_;
    std::vector<std::string> refused_;
};

bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

int swap_main(int argc, char** argv) {
    if (is_packaged_edition()) {
        report(msg::PACKAGED_REFUSAL);
        return SWAP_REFUSED;
    }
    if (argc < 6) {
        report("usage: " + std::string(argc > 0 ? argv[0] : "tarnwick") + " " + SWAP_HELPER_FLAG +
               " <update-folder> <program-folder> <pid> <start-exe> [<delete>...]");
        return SWAP_REFUSED;
    }
    fs::path update_dir = argv[2], program = argv[3], start = argv[5];
    std::string pid_text = argv[4];
    std::vector<std::string> deletions(argv + 6, argv + argc);
    fs::path staging = update_dir / "staging";

    bool pid_ok = !pid_text.empty() && pid_text.size() < 10 &&
                  std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; });
    long pid = pid_ok ? std::stol(pid_text) : 0;
    // Only a folder that the updater made is ever emptied and removed.
    if (!update_dir.is_absolute() || !update_dir.filename().string().starts_with("quorvane_upd_") ||
        !is_real_dir(update_dir) || !is_real_dir(staging) || !program.is_absolute() ||
        !fs::is_directory(program) || !start.is_absolute() || pid <= 0) {
        report("refused: the arguments do not name an update folder, a program folder, a process and a program");
        return SWAP_REFUSED;
    }
    report("waiting for process " + pid_text + " to end");
    if (!wait_for_end(static_cast<pid_t>(pid), SWAP_WAIT_SECS)) {
        report("the program did not end; nothing was changed and the update stays in " + update_dir.string());
        return SWAP_REFUSED;
    }

    std::error_code ec;
    fs::path root = fs::canonical(program, ec);
    if (ec) {
        report("cannot open " + program.string() + ": " + ec.message());
        return SWAP_REFUSED;
    }
    Swap swap(staging, root);
    core::Result<void> done = swap.prepare();
    if (done) done = swap.commit(deletions);
    if (!done) {
        swap.roll_back();
        report("update failed, the old files were put back: " + done.error());
        report("the new files stay in " + staging.string());
        auto again = detail::spawn_detached({start.string()}, {});
        if (!again) report(again.error());
        return SWAP_FAILED;
    }
    swap.finish();
    report("update installed");
    // The report goes with the folder: what it says of refused deletions
    // goes on to the new program's log.
    std::string notes;
    for (std::size_t i = 0; i < swap.refused_lines().size() && i < 100; ++i) notes += swap.refused_lines()[i] + "\n";
    if (!notes.empty()) ::setenv(SWAP_NOTES_VAR, notes.c_str(), 1);
    fs::remove_all(update_dir, ec);
    auto started = detail::spawn_detached({start.string()}, {});
    if (!started) {
        report(started.error());
        return SWAP_START_FAILED;
    }
    return SWAP_OK;
}

}  // namespace

bool is_swap_helper_call(int argc, char** argv) {
    return argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], SWAP_HELPER_FLAG) == 0;
}

int run_swap_helper(int argc, char** argv) {
    try {
        return swap_main(argc, argv);
    } catch (const std::exception& e) {
        report(std::string("update failed: ") + e.what());
    } catch (...) {
        report("update failed");
    }
    return SWAP_FAILED;
}

}  // namespace updater
