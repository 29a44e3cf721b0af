#include "platform/x11/x11_util.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/init.h"

namespace platform::x11 {
namespace {

struct ErrorInfo {
    unsigned char error_code = 0;
    unsigned char request_code = 0;
    unsigned char minor_code = 0;
    unsigned long resource = 0;
};

struct Slot {
    bool has_error = false;
    ErrorInfo first;
    bool lost = false;
};

// The handler runs inside Xlib on whichever thread reads the reply; it only
// touches this table under its own mutex and never calls Xlib while holding it.
std::mutex g_mutex;
std::map<XDisplay*, Slot>& slots() {
    static auto* m = new std::map<XDisplay*, Slot>();  // never destroyed: handlers may run at exit
    return *m;
}
XErrorHandler g_previous = nullptr;

int on_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard lock(g_mutex);
        auto it = slots().find(d);
        if (it != slots().end()) {
            if (!it->second.has_error) {
                it->second.has_error = true;
                it->second.first = {e->error_code, e->request_code, e->minor_code, e->resourceid};
            }
            return 0;
        }
    }
    // Not one of ours (the user interface's own connection): leave it to the
    // handler that was there before, which knows that display.
    if (g_previous) return g_previous(d, e);
    return 0;
}

// Xlib's default reaction to a broken connection ends the process. For our
// own connections the breakage is recorded and the calls report errors.
void on_io_exit(Display* d, void*) {
    std::lock_guard lock(g_mutex);
    auto it = slots().find(d);
    if (it != slots().end()) it->second.lost = true;
}

std::string describe(Display* d, const ErrorInfo& e) {
    char text[256] = {0};
    XGetErrorText(d, e.error_code, text, sizeof text);
    return std::string(text) + " (request " + std::to_string(e.request_code) + "." +
           std::to_string(e.minor_code) + ", resource 0x" + [&] {
               char buf[32];
               std::snprintf(buf, sizeof buf, "%lx", e.resource);
               return std::string(buf);
           }() + ")";
}

}  // namespace

void install_error_handler() {
    XErrorHandler prev = XSetErrorHandler(on_error);
    if (prev != on_error) g_previous = prev;
}

void DisplayCloser::operator()(XDisplay* d) const {
    if (!d) return;
    bool lost = display_lost(d);
    if (!lost) XCloseDisplay(d);
    // A lost connection is left as it is: closing it would touch a dead socket.
    std::lock_guard lock(g_mutex);
    slots().erase(d);
}

core::Result<DisplayHandle> open_display() {
    init_platform();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return core::fail("no X display: the DISPLAY environment variable is not set");
    Display* d = XOpenDisplay(name);
    if (!d) return core::fail(std::string("cannot open X display \"") + name + "\"");
    {
        std::lock_guard lock(g_mutex);
        slots()[d] = Slot{};
    }
    XSetIOErrorExitHandler(d, on_io_exit, nullptr);
    return DisplayHandle(d);
}

bool display_lost(XDisplay* d) {
    std::lock_guard lock(g_mutex);
    auto it = slots().find(d);
    return it != slots().end() && it->second.lost;
}

ErrorTrap::ErrorTrap(XDisplay* d, bool sync) : d_(d) {
    if (sync && !display_lost(d_)) XSync(d_, False);
    std::lock_guard lock(g_mutex);
    auto it = slots().find(d_);
    if (it != slots().end()) it->second.has_error = false;
}

ErrorTrap::~ErrorTrap() = default;

bool ErrorTrap::failed() const {
    std::lock_guard lock(g_mutex);
    auto it = slots().find(d_);
    return it != slots().end() && (it->second.has_error || it->second.lost);
}

core::Result<void> ErrorTrap::check(const std::string& what) {
    if (!display_lost(d_)) XSync(d_, False);
    return check_no_sync(what);
}

core::Result<void> ErrorTrap::check_no_sync(const std::string& what) {
    ErrorInfo info;
    {
        std::lock_guard lock(g_mutex);
        auto it = slots().find(d_);
        if (it == slots().end()) return {};
        if (it->second.lost) return core::fail(what + ": the connection to the X server was lost");
        if (!it->second.has_error) return {};
        info = it->second.first;
        it->second.has_error = false;
    }
    return core::fail(what + ": " + describe(d_, info));
}

int keycode_for_scan(std::uint16_t scan) {
    if (scan > 0 && scan < 0x80) return scan + 8;
    // Extended keys have Linux input codes of their own.
    switch (scan) {
        case 0xE01D: return 97 + 8;   // right ctrl
        case 0xE038: return 100 + 8;  // right alt
        case 0xE048: return 103 + 8;  // up
        case 0xE04B: return 105 + 8;  // left
        case 0xE04D: return 106 + 8;  // right
        case 0xE050: return 108 + 8;  // down
        default: return 0;
    }
}

}  // namespace platform::x11
