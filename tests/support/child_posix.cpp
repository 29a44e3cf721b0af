#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "child.h"

extern char** environ;

namespace test_support {

double mono_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::filesystem::path own_folder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::filesystem::path build_program(const std::string& name) {
    return own_folder() / name;
}

std::filesystem::path debian_share() {
    return "/usr/share";
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& out,
                           const std::filesystem::path& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty())
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TARNWICK_", 0) != 0)
            env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = pointers(argv_s);
    auto envp = pointers(env_s);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program.string());
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    kill();
}

void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
        pid_ = -1;
    }
}

bool ChildProcess::running() {
    return pid_ > 0 && !wait_exit(0);
}

std::optional<int> ChildProcess::wait_exit(double secs) {
    if (pid_ <= 0)
        return std::nullopt;
    const double until = mono_now() + secs;
    do {
        int st = 0;
        if (::waitpid(static_cast<pid_t>(pid_), &st, WNOHANG) == static_cast<pid_t>(pid_)) {
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (secs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (mono_now() < until);
    return std::nullopt;
}

void ChildProcess::end(double secs) {
    if (pid_ <= 0)
        return;
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    if (!wait_exit(secs))
        kill();
}

namespace {

// Runs xdotool to its end; true when it succeeded.
bool xdotool(const std::vector<std::string>& args, bool quiet) {
    std::vector<std::string> argv_s{"xdotool"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = pointers(argv_s);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "xdotool", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int st = 0;
    return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

bool user_keys(const std::vector<std::string>& xdotool_args) {
    return xdotool(xdotool_args, false);
}

bool window_shown(const std::string& title, double secs) {
    const double until = mono_now() + secs;
    do {
        if (xdotool({"search", "--onlyvisible", "--name", exact_title_pattern(title)}, true))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (mono_now() < until);
    return false;
}

}  // namespace test_support
