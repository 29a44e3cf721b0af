// The test game on X11: an override-redirect window over the whole screen,
// key events stamped by the server's clock and related to ours once, and
// XTest for the test's own key taps.

#include "game_os.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

// Last: the X headers define names that clash with the image library's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fishtest {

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

}  // namespace fishtest
