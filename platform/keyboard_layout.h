#pragma once
// Switching the keyboard input to the US English layout, so that the letters
// the injector types arrive as Latin letters whatever layout the user left
// active.
//
// On X11 the layout is one setting of the whole keyboard, not of a window:
// the switch locks the keyboard to the layout group that holds the US layout.
// It succeeds only when the display has such a group and the server reports
// it active afterwards; otherwise the error says why. No callbacks; any thread.

#include "core/result.h"

namespace platform {

class LayoutSwitcher {
public:
    virtual ~LayoutSwitcher() = default;
    virtual core::Result<void> switch_to_us() = 0;
};

// The switcher for the real display; each call opens its own connection.
LayoutSwitcher& system_layout_switcher();

// Shorthand for system_layout_switcher().switch_to_us().
core::Result<void> switch_to_us_layout();

}  // namespace platform
