// The program as a user starts it: a real process on the test's display.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "tests/app/x11_titles.h"

namespace {

pid_t spawn(const char* exe, const char* display, const char* home = "/tmp") {
    pid_t pid = fork();
    if (pid == 0) {
        if (display) {
            setenv("DISPLAY", display, 1);
        } else {
            unsetenv("DISPLAY");
        }
        setenv("TARNWICK_HOME", home, 1);
        execl(exe, exe, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(Entry, OpensTitledWindowAndEndsWhenClosed) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    pid_t pid = spawn(TARNWICK_EXE, std::getenv("DISPLAY"));
    Window w = 0;
    for (int i = 0; i < 1000 && !w; ++i) {
        w = apptest::find_titled(d, "Tarnwick v2.2.36");
        if (!w)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(w, 0u) << "no window titled Tarnwick v2.2.36";
    // Close it as a window manager does: WM_DELETE_WINDOW.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    EXPECT_EQ(wait_exit(pid, 20), 0);
    XCloseDisplay(d);
}

// Starts the program with one environment variable changed and its standard
// error on a pipe; returns the pid and the pipe's read end.
std::pair<pid_t, int> spawn_reading_stderr(const char* var, const char* value) {
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        setenv(var, value, 1);
        execl(TARNWICK_EXE, TARNWICK_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads fd up to its end, or up to the first line break when first_line.
std::string read_text(int fd, bool first_line) {
    std::string out;
    char buf[512];
    ssize_t n;
    while (!(first_line && out.find('\n') != std::string::npos) && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(Entry, UnwritableProgramFolderIsReportedNotFatal) {
    auto [pid, fd] = spawn_reading_stderr("TARNWICK_HOME", "/nonexistent/tarnwick");
    ASSERT_GT(pid, 0);
    const std::string err = read_text(fd, true);
    EXPECT_NE(err.find("/nonexistent/tarnwick"), std::string::npos) << err;
    // Still running: the warning is not fatal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(fd);
}

TEST(Entry, NoDisplayGivesOneClearLine) {
    auto [pid, fd] = spawn_reading_stderr("DISPLAY", ":254");
    ASSERT_GT(pid, 0);
    const std::string err = read_text(fd, false);
    close(fd);
    EXPECT_NE(wait_exit(pid, 20), 0);
    EXPECT_NE(err.find(":254"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
