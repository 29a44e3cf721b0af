#include "platform/window.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include "platform/x11/x11_util.h"

namespace platform {
namespace {

std::string hex(WindowId w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(w));
    return buf;
}

// The top-level ancestor of w: the child of the root that holds it. Tk's
// window ids name an inner window; its toplevel's outer window is the one
// the server stacks, shapes and moves.
core::Result<Window> top_level(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    while (true) {
        Window r = 0, parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        x11::ErrorTrap trap(d);
        Status ok = XQueryTree(d, w, &r, &parent, &children, &n);
        if (children) XFree(children);
        if (auto res = trap.check("no window " + hex(w)); !res) return core::fail(res.error());
        if (!ok) return core::fail("no window " + hex(w));
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

struct RegionHolder {
    Display* d;
    XserverRegion r;
    ~RegionHolder() {
        if (r) XFixesDestroyRegion(d, r);
    }
};

}  // namespace

core::Result<void> set_click_through(WindowId window, bool on) {
    if (window == 0) return core::fail("cannot change click-through: no window given");
    auto dh = x11::open_display();
    if (!dh) return core::fail("cannot change click-through: " + dh.error());
    Display* d = dh.value().get();
    int ev = 0, err = 0;
    if (!XFixesQueryExtension(d, &ev, &err))
        return core::fail("cannot change click-through: the X server has no XFIXES extension");
    int major = 0, minor = 0;
    XFixesQueryVersion(d, &major, &minor);
    if (major < 2) return core::fail("cannot change click-through: the X server's XFIXES is too old");
    auto top = top_level(d, static_cast<Window>(window));
    if (!top) return core::fail("cannot change click-through: " + top.error());
    x11::ErrorTrap trap(d);
    if (on) {
        // An empty input shape: the window still draws, but the server
        // delivers pointer events to whatever lies below it.
        RegionHolder empty{d, XFixesCreateRegion(d, nullptr, 0)};
        XFixesSetWindowShapeRegion(d, top.value(), ShapeInput, 0, 0, empty.r);
    } else {
        XFixesSetWindowShapeRegion(d, top.value(), ShapeInput, 0, 0, None);
    }
    return trap.check("cannot change click-through of window " + hex(window));
}

core::Result<void> move_resize_window(WindowId window, const Region& rect) {
    if (window == 0) return core::fail("cannot move the window: no window given");
    if (rect.width <= 0 || rect.height <= 0)
        return core::fail("cannot move the window: the size " + std::to_string(rect.width) + "x" +
                          std::to_string(rect.height) + " has no area");
    auto dh = x11::open_display();
    if (!dh) return core::fail("cannot move the window: " + dh.error());
    Display* d = dh.value().get();
    auto top = top_level(d, static_cast<Window>(window));
    if (!top) return core::fail("cannot move the window: " + top.error());
    x11::ErrorTrap trap(d);
    XMoveResizeWindow(d, top.value(), rect.left, rect.top, static_cast<unsigned>(rect.width),
                      static_cast<unsigned>(rect.height));
    return trap.check("cannot move window " + hex(window));
}

}  // namespace platform
