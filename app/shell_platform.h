#pragma once
// The operating-system services the main window needs, behind one small
// interface so that tests can drive the window without touching the desktop.

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace app {

class ShellPlatform {
public:
    virtual ~ShellPlatform() = default;
    // Registers a global hotkey by its stored name; callback runs on the hook's
    // own thread when the key goes down. The key still reaches the focused window.
    virtual core::Result<void> add_hotkey(const std::string& key, std::function<void()> callback) = 0;
    // Removes every hotkey of the process.
    virtual void remove_hotkeys() = 0;
    // Starts a fresh copy of this program (same executable and arguments, the
    // current folder), without waiting for it.
    virtual core::Result<void> start_fresh_copy() = 0;
    // Makes the toplevel with this X window id click-through (on) or clickable.
    virtual core::Result<void> set_click_through(unsigned long window, bool on) = 0;
};

// The desktop's own services.
std::unique_ptr<ShellPlatform> make_desktop_platform();

}  // namespace app
