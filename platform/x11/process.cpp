#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// posix_spawn attributes and file actions, destroyed when they go. The child
// starts with every signal at its default and none blocked, standard input,
// output and error on /dev/null, and none of the program's other descriptors
// (the display connection, open files, sockets); flags adds to that.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    explicit SpawnSetup(short flags) {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

core::Result<int> spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& working_dir) {
    if (argv.empty() || argv[0].empty()) return core::fail("cannot start a process: no program given");
    // A session of its own: the child outlives the program and its terminal.
    SpawnSetup s(POSIX_SPAWN_SETSID);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, working_dir.c_str());

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const bool search = argv[0].find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ)
                    : posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
    if (rc != 0) {
        std::string where = working_dir.empty() ? "" : " in " + quoted(working_dir.string());
        return core::fail("cannot start " + quoted(argv[0]) + where + ": " + std::strerror(rc));
    }
    // Nobody waits for the child; this thread collects its exit status so it
    // does not stay behind as a zombie while the program runs on.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return static_cast<int>(pid);
}

core::Result<std::vector<std::string>> own_command_line() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return core::fail(std::string("cannot find this program's executable: ") + std::strerror(errno));
    buf[n] = '\0';
    std::vector<std::string> out{buf};
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return core::fail("cannot read this program's arguments");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // NUL-separated; the first item is argv[0], replaced by the full path.
    std::size_t pos = all.find('\0');
    while (pos != std::string::npos && pos + 1 < all.size()) {
        std::size_t next = all.find('\0', pos + 1);
        out.push_back(all.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        pos = next;
    }
    return out;
}

namespace {

// The process groups of the bounded runs under way, where end_bounded_runs()
// finds them: a fixed table of atomics, safe to read from a signal handler.
std::atomic<pid_t> g_running[64];
std::atomic<bool> g_ending{false};

class ListedRun {
public:
    explicit ListedRun(pid_t pg) {
        for (auto& slot : g_running) {
            pid_t none = 0;
            if (slot.compare_exchange_strong(none, pg)) {
                slot_ = &slot;
                break;
            }
        }
        if (g_ending.load()) ::kill(-pg, SIGKILL);
    }
    ~ListedRun() {
        if (slot_) slot_->store(0);
    }
    ListedRun(const ListedRun&) = delete;
    ListedRun& operator=(const ListedRun&) = delete;

private:
    std::atomic<pid_t>* slot_ = nullptr;
};

}  // namespace

void end_bounded_runs() noexcept {
    g_ending.store(true);
    for (auto& slot : g_running)
        if (const pid_t pg = slot.load(); pg > 0) ::kill(-pg, SIGKILL);
}

core::Result<RunOutcome> run_bounded(const BoundedRun& run) {
    const auto& argv = run.argv;
    if (argv.empty() || argv[0].empty()) return core::fail("cannot start a process: no program given");
    // A process group of its own: the limit ends it and everything it started.
    SpawnSetup s(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&s.attr, 0);
    if (!run.working_dir.empty())
        if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, run.working_dir.c_str()); rc != 0)
            return core::fail("cannot start " + quoted(argv[0]) + ": " + std::strerror(rc));

    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : run.env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env_text.push_back(std::move(entry));
    }
    for (const auto& [name, value] : run.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const bool search = argv[0].find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), envp.data())
                    : posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), envp.data());
    if (rc != 0) return core::fail("cannot start " + quoted(argv[0]) + ": " + std::strerror(rc));

    ListedRun listed(pid);
    RunOutcome out;
    const auto until = std::chrono::steady_clock::now() + run.limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= until) {
            out.timed_out = true;
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // What it started and left behind goes with it.
    ::kill(-pid, SIGKILL);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) out.timed_out = true;  // ended from outside
    if (!out.timed_out && WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    return out;
}

bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace platform
