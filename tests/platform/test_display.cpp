#include "test_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_x11 {

struct TestDisplay::Impl {
    Display* d = nullptr;
};

TestDisplay::TestDisplay() : impl_(std::make_unique<Impl>()) {
    impl_->d = XOpenDisplay(nullptr);
    if (!impl_->d) throw std::runtime_error("test display: cannot open the X display");
}

TestDisplay::~TestDisplay() {
    if (impl_->d) XCloseDisplay(impl_->d);
}

unsigned long TestDisplay::create_window(const platform::Region& r, std::uint32_t rgb, unsigned long parent) {
    Display* d = impl_->d;
    XSetWindowAttributes a{};
    a.background_pixel = rgb;  // TrueColor 24-bit: the pixel value is 0xRRGGBB
    a.override_redirect = parent ? False : True;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    Window p = parent ? parent : DefaultRootWindow(d);
    Window w = XCreateWindow(d, p, r.left, r.top, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(d, w);
    // Wait until it is mapped, so it is on screen before the test looks.
    XEvent ev;
    XWindowEvent(d, w, StructureNotifyMask, &ev);
    while (ev.type != MapNotify) XWindowEvent(d, w, StructureNotifyMask, &ev);
    XSync(d, False);
    return w;
}

void TestDisplay::focus(unsigned long w) {
    XSetInputFocus(impl_->d, w, RevertToParent, CurrentTime);
    XSync(impl_->d, False);
}

void TestDisplay::raise(unsigned long w) {
    XRaiseWindow(impl_->d, w);
    XSync(impl_->d, False);
}

platform::Region TestDisplay::geometry(unsigned long w) {
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(impl_->d, w, &root, &x, &y, &width, &height, &border, &depth);
    int rx = 0, ry = 0;
    XTranslateCoordinates(impl_->d, w, root, 0, 0, &rx, &ry, &child);
    return platform::Region{rx, ry, static_cast<int>(width), static_cast<int>(height)};
}

void TestDisplay::click(int x, int y) {
    Display* d = impl_->d;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

std::vector<WindowEvent> TestDisplay::collect(double secs) {
    Display* d = impl_->d;
    std::vector<WindowEvent> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            WindowEvent we{};
            if (ev.type == KeyPress || ev.type == KeyRelease) {
                we.kind = ev.type == KeyPress ? WindowEvent::KeyDown : WindowEvent::KeyUp;
                we.window = ev.xkey.window;
                we.keycode = static_cast<int>(ev.xkey.keycode);
                char buf[16];
                KeySym sym = 0;
                XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
                we.keysym = sym;
                we.state = ev.xkey.state;
                we.time_ms = ev.xkey.time;
                out.push_back(we);
            } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
                we.kind = ev.type == ButtonPress ? WindowEvent::ButtonDown : WindowEvent::ButtonUp;
                we.window = ev.xbutton.window;
                we.time_ms = ev.xbutton.time;
                out.push_back(we);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
}

bool TestDisplay::key_repeats(int keycode) {
    XKeyboardState st;
    XGetKeyboardControl(impl_->d, &st);
    return st.global_auto_repeat && ((st.auto_repeats[keycode / 8] >> (keycode % 8)) & 1);
}

int TestDisplay::layout_group() {
    XkbStateRec st;
    XkbGetState(impl_->d, XkbUseCoreKbd, &st);
    return st.locked_group;
}

void TestDisplay::add_monitor(const std::string& name, const platform::Region& r, bool primary) {
    Display* d = impl_->d;
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = XInternAtom(d, name.c_str(), False);
    m->x = r.left;
    m->y = r.top;
    m->width = r.width;
    m->height = r.height;
    m->mwidth = r.width * 254 / 960;
    m->mheight = r.height * 254 / 960;
    m->primary = primary ? True : False;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
    XSync(d, False);
}

void TestDisplay::lock_layout_group(int group) {
    XkbLockGroup(impl_->d, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(impl_->d, False);
}

void TestDisplay::sync() { XSync(impl_->d, False); }

}  // namespace testing_x11
