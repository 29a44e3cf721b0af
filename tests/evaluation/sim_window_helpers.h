#pragma once
// What the simulator's window tests share: Tk started once per process with
// the main window out of the way, a fresh toplevel per test, and waiting on
// a condition while Tk handles its events.

#include <chrono>
#include <string>

#include "test_home.h"
#include "tk/tk.h"

namespace simtest {

inline void start_tk(const std::string& name) {
    (void)testhome::dir();
    tk::init(name);
    // The main window would lie over the simulator's window on a display
    // without a window manager.
    tk::call({"wm", "withdraw", "."});
}

// An empty program folder and a new toplevel at the given "+x+y" place.
inline std::string fresh_toplevel(const std::string& stem, const std::string& place) {
    testhome::clear();
    std::string top = tk::unique_path(".", stem);
    tk::call({"toplevel", top});
    tk::call({"wm", "geometry", top, place});
    return top;
}

template <class F>
bool pump_until(F cond, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        tk::pump(10);
        if (cond()) return true;
    }
    return cond();
}

}  // namespace simtest
