#pragma once
// Global hotkeys and the held-key query.
//
// The hook watches the keyboard of the whole display, whichever window has
// the focus. Keys are only observed: the focused window (the game) still
// receives every key, the hotkeys included.
//
// Threads: callbacks run on the hook's own thread, one at a time, in the
// order the keys went down. A callback should only hand its work on (for
// example with tk::post); an exception it throws is caught and dropped. The
// other members may be called from any thread. remove_all() waits for a
// callback that is running to return, unless it is called from a callback.

#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace platform {

class HotkeyHook {
public:
    virtual ~HotkeyHook() = default;

    // Calls callback each time the key named by combo goes down (not on
    // release, not on auto-repeat) while every modifier of the combo is held.
    // combo is a key name ("f5") or names joined by "+" ("ctrl+f5"); an
    // unknown name is an error and registers nothing. Several callbacks for
    // the same key all run.
    virtual core::Result<void> add_hotkey(std::string_view combo, std::function<void()> callback) = 0;

    // Removes every hotkey of this hook.
    virtual void remove_all() = 0;

    // Whether the named key is held down now (either hand for "shift",
    // "ctrl", "alt").
    virtual core::Result<bool> is_held(std::string_view key) = 0;
};

// Starts a hook on the display named by $DISPLAY, with its thread. Fails when
// there is no display or it cannot report raw key events.
core::Result<std::unique_ptr<HotkeyHook>> open_hotkey_hook();

}  // namespace platform
