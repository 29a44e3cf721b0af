// The test game on X11 and POSIX: an override-redirect window over the whole
// screen, key events stamped by the server's clock and related to ours once,
// XTest for the test's own key taps, and the bot started with posix_spawn.

#include "game_os.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <opencv2/imgproc.hpp>

// Last: the X headers define names that clash with the image library's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace fishtest {

double mono_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct GameWindow::Impl {
    Display* d = nullptr;
    Window w = 0;
    GC gc = nullptr;
    cv::Mat bgra;
    double offset = 0.0;  // server seconds minus ours
    cv::Size size;

    void key(KeySym k, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), down ? True : False, 0);
        XFlush(d);
    }
};

GameWindow::GameWindow() : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.d = XOpenDisplay(nullptr);
    if (!m.d) throw std::runtime_error("no display");
    const int scr = DefaultScreen(m.d);
    m.size = cv::Size(DisplayWidth(m.d, scr), DisplayHeight(m.d, scr));
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    a.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask | PropertyChangeMask;
    m.w = XCreateWindow(m.d, DefaultRootWindow(m.d), 0, 0, static_cast<unsigned>(m.size.width),
                        static_cast<unsigned>(m.size.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    m.gc = XCreateGC(m.d, m.w, 0, nullptr);
    XMapRaised(m.d, m.w);
    XEvent ev;
    do XWindowEvent(m.d, m.w, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(m.d, m.w, RevertToParent, CurrentTime);
    XSync(m.d, False);
    // The server stamps events with its own millisecond clock: relate it to
    // ours once through a property change.
    Atom at = XInternAtom(m.d, "FISH_TEST_TIME", False);
    const double before = mono_now();
    XChangeProperty(m.d, m.w, at, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("x"), 1);
    XWindowEvent(m.d, m.w, PropertyChangeMask, &ev);
    const double after = mono_now();
    m.offset = static_cast<double>(ev.xproperty.time) / 1000.0 - (before + after) / 2;
}

GameWindow::~GameWindow() {
    XFreeGC(impl_->d, impl_->gc);
    XCloseDisplay(impl_->d);
}

cv::Size GameWindow::screen() const { return impl_->size; }

void GameWindow::put(const cv::Mat& bgr, int x, int y) {
    Impl& m = *impl_;
    cv::cvtColor(bgr, m.bgra, cv::COLOR_BGR2BGRA);
    XImage* img = XCreateImage(m.d, DefaultVisual(m.d, DefaultScreen(m.d)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(m.bgra.data), static_cast<unsigned>(m.bgra.cols),
                               static_cast<unsigned>(m.bgra.rows), 32, static_cast<int>(m.bgra.step));
    XPutImage(m.d, m.w, m.gc, img, 0, 0, x, y, static_cast<unsigned>(m.bgra.cols), static_cast<unsigned>(m.bgra.rows));
    img->data = nullptr;
    XDestroyImage(img);
    XFlush(m.d);
}

std::vector<GameWindow::Key> GameWindow::keys() {
    Impl& m = *impl_;
    std::vector<Key> out;
    while (XPending(m.d)) {
        XEvent ev;
        XNextEvent(m.d, &ev);
        if (ev.type != KeyPress) continue;
        const KeySym ks = XLookupKeysym(&ev.xkey, 0);
        if (!((ks >= XK_a && ks <= XK_z) || (ks >= XK_0 && ks <= XK_9))) continue;  // F8 taps reach it too
        out.push_back({static_cast<char>(ks), static_cast<double>(ev.xkey.time) / 1000.0 - m.offset});
    }
    return out;
}

void GameWindow::tap_f8() {
    impl_->key(XK_F8, true);
    impl_->key(XK_F8, false);
}

void GameWindow::hold_f9(bool down) { impl_->key(XK_F9, down); }

std::filesystem::path own_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& out,
                           const std::filesystem::path& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TARNWICK_", 0) != 0) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + program.string());
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait_exit(double secs) {
    if (pid_ <= 0) return std::nullopt;
    const double until = mono_now() + secs;
    do {
        int st = 0;
        if (::waitpid(static_cast<pid_t>(pid_), &st, WNOHANG) == static_cast<pid_t>(pid_)) {
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (mono_now() < until);
    return std::nullopt;
}

}  // namespace fishtest
