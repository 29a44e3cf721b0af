#pragma once
// Key injection: key down and key up by key name (platform/keys.h), sent as
// physical keys to the window that has the keyboard focus.
//
// The injector adds no pause of its own: each call returns as soon as the
// event has reached the display server, so the only waits between events are
// the caller's. While a key is held down the server's auto-repeat is switched
// off for that one key (a held key would otherwise type extra characters
// after about two thirds of a second) and restored when it goes up. Keys
// still held when the injector is destroyed are released.
//
// Safe to call from any thread; calls are serialised. No callbacks.

#include <memory>
#include <string_view>

#include "core/result.h"

namespace platform {

class KeySink {
public:
    virtual ~KeySink() = default;
    // An unknown key name is an error and sends nothing.
    virtual core::Result<void> key_down(std::string_view key) = 0;
    virtual core::Result<void> key_up(std::string_view key) = 0;
};

// Opens an injector on the display named by $DISPLAY. Fails when there is no
// display or the display cannot synthesise key events.
core::Result<std::unique_ptr<KeySink>> open_key_injector();

// The last step of a process that ends without destroying its injectors (the
// program leaves with std::_Exit, a second quit signal ends it at once): every
// key that an injector opened by open_key_injector() still holds goes up, its
// auto-repeat is restored, and the events reach the display before it
// returns. From then on every key down of those injectors is refused, so a
// worker that is still running cannot press a key again before the process
// is gone; key ups still work. Any thread; more than one call is harmless.
void release_held_keys() noexcept;

}  // namespace platform
