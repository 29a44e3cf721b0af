#include "platform/window.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/win32_util.h"

namespace platform {
namespace {

std::string hex(WindowId w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(w));
    return buf;
}

// The top-level window that holds w: Tk's window ids name an inner child
// window; its toplevel's wrapper is the window the system stacks and moves.
core::Result<HWND> top_level(WindowId id) {
    HWND w = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
    if (!IsWindow(w)) return core::fail("no window " + hex(id));
    while (GetWindowLongW(w, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetParent(w);
        if (!parent) break;
        w = parent;
    }
    return w;
}

}  // namespace

core::Result<void> set_click_through(WindowId window, bool on) {
    if (window == 0) return core::fail("cannot change click-through: no window given");
    auto top = top_level(window);
    if (!top) return core::fail("cannot change click-through: " + top.error());
    HWND w = top.value();
    const LONG ex = GetWindowLongW(w, GWL_EXSTYLE);
    LONG want = on ? (ex | WS_EX_LAYERED | WS_EX_TRANSPARENT) : (ex & ~WS_EX_TRANSPARENT);
    if (want == ex) return {};
    SetLastError(0);
    if (!SetWindowLongW(w, GWL_EXSTYLE, want) && GetLastError() != 0)
        return core::fail(win32::last_error("cannot change click-through of window " + hex(window)));
    // A window that just became layered shows nothing until it is given its
    // opacity: fully opaque, as it was.
    if (on && !(ex & WS_EX_LAYERED)) SetLayeredWindowAttributes(w, 0, 255, LWA_ALPHA);
    return {};
}

core::Result<void> move_resize_window(WindowId window, const Region& rect) {
    if (window == 0) return core::fail("cannot move the window: no window given");
    if (rect.width <= 0 || rect.height <= 0)
        return core::fail("cannot move the window: the size " + std::to_string(rect.width) + "x" +
                          std::to_string(rect.height) + " has no area");
    auto top = top_level(window);
    if (!top) return core::fail("cannot move the window: " + top.error());
    win32::PhysicalPixels physical;
    if (!MoveWindow(top.value(), rect.left, rect.top, rect.width, rect.height, TRUE))
        return core::fail(win32::last_error("cannot move window " + hex(window)));
    return {};
}

}  // namespace platform
