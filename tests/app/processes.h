#pragma once
// Programs of the build started as processes by the tests: a private folder,
// the start with its program folder and temporary folder, and the waits.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it.
struct Folder {
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "app_test_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Starts exe with args; the program folder and the temporary folder are the
// test's own.
inline pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const fs::path& home,
            const fs::path& tmp) {
    pid_t pid = fork();
    if (pid == 0) {
        ::setenv("TARNWICK_HOME", home.c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setpgid(0, 0);  // a signal for the test's own group never reaches it
        std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Its output says nothing here.
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) ::dup2(fileno(null), 1);
        ::execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status, 1000 + signal for a process the signal killed, or -1 when
// it did not end in time (it is killed then).
inline int wait_exit(pid_t pid, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

template <class F>
bool wait_until(F&& ready, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace apptest
