#pragma once
// Native services for top-level windows that the user interface made.
//
// A window is given by its X window id (tk::window_frame_id of a toplevel, or
// its winfo id: the services act on the top-level ancestor that holds the
// given window, so either works). No callbacks; any thread.

#include <cstdint>

#include "core/result.h"
#include "platform/region.h"

namespace platform {

// Wide enough for an X window id and for a native handle elsewhere.
using WindowId = std::uint64_t;

// With on, pointer input passes through the window to whatever lies below it
// (its input shape becomes empty); with off, the window takes input again.
// What the window shows is unchanged.
core::Result<void> set_click_through(WindowId window, bool on);

// Moves and resizes the window to the rectangle, in physical screen pixels.
// A zero or negative size is an error.
core::Result<void> move_resize_window(WindowId window, const Region& rect);

}  // namespace platform
