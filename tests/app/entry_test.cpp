// The program as a user starts it: a real process on the test's display.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string window_name(Display* d, Window w) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return out;
}

// Depth-first search for a window with the title.
Window find_titled(Display* d, Window w, const std::string& title) {
    if (window_name(d, w) == title) return w;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_titled(d, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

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
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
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
        w = find_titled(d, DefaultRootWindow(d), "Tarnwick v2.2.36");
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

TEST(Entry, UnwritableProgramFolderIsReportedNotFatal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        setenv("TARNWICK_HOME", "/nonexistent/tarnwick", 1);
        execl(TARNWICK_EXE, TARNWICK_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while (err.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<std::size_t>(n));
    EXPECT_NE(err.find("/nonexistent/tarnwick"), std::string::npos) << err;
    // Still running: the warning is not fatal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
}

TEST(Entry, NoDisplayGivesOneClearLine) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        setenv("DISPLAY", ":254", 1);
        execl(TARNWICK_EXE, TARNWICK_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int code = wait_exit(pid, 20);
    EXPECT_NE(code, 0);
    EXPECT_NE(err.find(":254"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
