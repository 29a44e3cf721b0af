#pragma once
// Shared pieces of the X11 implementation: display connections and the trap
// that turns protocol errors into results. Only the implementation files of
// this folder include it. It names Xlib's display type by its forward
// declaration, so no X11 header leaks through it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

struct _XDisplay;

namespace platform::x11 {

using XDisplay = _XDisplay;

struct DisplayCloser {
    void operator()(XDisplay* d) const;
};

// One connection to the display, closed when the handle goes. Move-only.
using DisplayHandle = std::unique_ptr<XDisplay, DisplayCloser>;

// Installs the process-wide error handler (once, from init_platform).
void install_error_handler();

// Opens a connection to $DISPLAY, registered with the error handler. The error
// says when DISPLAY is unset or the server does not answer.
core::Result<DisplayHandle> open_display();

// True once the connection to the server broke; every later request on that
// display fails.
bool display_lost(XDisplay* d);

// Catches protocol errors of the requests made while it lives. Construct it,
// make the requests, then call check(): it waits for the server to process
// them and reports the first error, prefixed with what. One trap per display
// at a time; a display is used by one thread at a time.
//
// A request that has a reply reports its error before the reply returns, so
// traps around such requests alone can skip both waits (sync false): the
// capture path uses that to save two round trips per frame.
class ErrorTrap {
public:
    explicit ErrorTrap(XDisplay* d, bool sync = true);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    core::Result<void> check(const std::string& what);
    core::Result<void> check_no_sync(const std::string& what);
    // Whether an error arrived so far, without a round trip.
    bool failed() const;

private:
    XDisplay* d_;
};

// The X keycode of a PC scan code: scan code + 8 for ordinary keys, the
// evdev code + 8 for the few extended keys of the key table. 0 when unknown.
int keycode_for_scan(std::uint16_t scan_code);

// The 0-based layout group that holds the US layout, read from a keyboard
// symbols name such as "pc+th+us:2+inet(evdev)"; none when there is none.
std::optional<int> us_group_from_symbols(const std::string& symbols);

}  // namespace platform::x11
