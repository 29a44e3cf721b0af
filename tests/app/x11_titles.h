#pragma once
// Finding the program's windows by title on the test's display, as a user's
// window list would. Include after the test headers: Xlib's macros clash.

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace apptest {

inline std::string window_name(Display* d, Window w) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return out;
}

// Every window below w (w included), depth first.
inline void for_each_window(Display* d, Window w, const std::function<void(Window)>& fn) {
    fn(w);
    Window root, parent, *kids = nullptr;
    unsigned k = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &k))
        return;
    for (unsigned i = 0; i < k; ++i) for_each_window(d, kids[i], fn);
    if (kids)
        XFree(kids);
}

inline int count_titled(Display* d, const std::string& title) {
    int n = 0;
    for_each_window(d, DefaultRootWindow(d), [&](Window w) { n += window_name(d, w) == title ? 1 : 0; });
    return n;
}

inline Window find_titled(Display* d, const std::string& title) {
    Window found = 0;
    for_each_window(d, DefaultRootWindow(d), [&](Window w) {
        if (!found && window_name(d, w) == title)
            found = w;
    });
    return found;
}

}  // namespace apptest
