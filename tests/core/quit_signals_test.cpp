// The quit-signal watcher, each case in a child process of its own since the
// handlers belong to the whole process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/quit_signals.h"

namespace {

int pipe_w = -1;

void emergency() noexcept {
    const char b = 'E';
    (void)!::write(pipe_w, &b, 1);
}

// Waits for the child; its exit status, or 1000 + the signal that ended it.
int reap(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// A child whose quit takes hangs_ms (forever when negative) and then exits 7;
// it writes 'Q' on the pipe when its quit starts and 'E' from the emergency
// step. Returns the pid and the pipe's read end.
std::pair<pid_t, int> child(int hangs_ms, bool ignore_hup) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        pipe_w = fds[1];
        if (ignore_hup) ::signal(SIGHUP, SIG_IGN);
        core::watch_quit_signals(
            [hangs_ms](int signo) {
                const char b = 'Q';
                (void)!::write(pipe_w, &b, 1);
                if (!core::is_quit_signal(signo) || core::quit_signal() != signo) _exit(3);
                if (hangs_ms < 0) ::pause();
                std::this_thread::sleep_for(std::chrono::milliseconds(hangs_ms));
                _exit(7);
            },
            emergency);
        const char ready = 'R';
        (void)!::write(pipe_w, &ready, 1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    char b = 0;
    EXPECT_EQ(::read(fds[0], &b, 1), 1);
    EXPECT_EQ(b, 'R');
    return {pid, fds[0]};
}

std::string drain(int fd) {
    std::string out;
    char b;
    while (::read(fd, &b, 1) == 1) out += b;
    ::close(fd);
    return out;
}

TEST(QuitSignals, FirstSignalRunsTheQuitOnce) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        auto [pid, fd] = child(200, false);
        ASSERT_EQ(::kill(pid, signo), 0);
        EXPECT_EQ(reap(pid), 7) << signo;
        EXPECT_EQ(drain(fd), "Q");
    }
}

TEST(QuitSignals, SecondSignalEndsAHangingQuitAtOnce) {
    auto [pid, fd] = child(-1, false);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    char b = 0;
    ASSERT_EQ(::read(fd, &b, 1), 1);
    EXPECT_EQ(b, 'Q');
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(reap(pid), 1000 + SIGINT);
    EXPECT_EQ(drain(fd), "E");
}

TEST(QuitSignals, ASignalStartedIgnoredStaysIgnored) {
    auto [pid, fd] = child(0, true);
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "still running";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(reap(pid), 7);
    EXPECT_EQ(drain(fd), "Q");
}

}  // namespace
