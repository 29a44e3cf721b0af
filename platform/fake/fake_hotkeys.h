#pragma once
// Scripted hotkeys for tests: callbacks run when the test presses a key, and
// the held-key query answers what the test set.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/hotkeys.h"

namespace platform::fake {

// Thread-safe. Unknown names fail exactly as with the real hook.
class FakeHotkeyHook final : public HotkeyHook {
public:
    core::Result<void> add_hotkey(std::string_view combo, std::function<void()> callback) override;
    void remove_all() override;
    core::Result<bool> is_held(std::string_view key) override;

    // Runs, on the calling thread, every callback registered for combo
    // (compared by canonical names: "F5" and "f5" are the same); gives how many ran.
    int press(std::string_view combo);
    // The held-key query answers true for these keys...
    void set_held(std::string_view key, bool held);
    // ...or, when set, whatever this function answers for a canonical name.
    void set_held_script(std::function<bool(const std::string&)> fn);
    // While set, add_hotkey fails with this message (a hook that cannot be installed).
    void set_failure(std::optional<std::string> message);

    // Canonical combos registered now, in order.
    std::vector<std::string> registered() const;
    int remove_all_calls() const;

private:
    struct Entry {
        std::string combo;
        std::function<void()> callback;
    };
    mutable std::mutex m_;
    std::vector<Entry> entries_;
    std::set<std::string> held_;
    std::function<bool(const std::string&)> held_fn_;
    std::optional<std::string> failure_;
    int remove_all_calls_ = 0;
};

// The canonical text of a combo: canonical names joined by "+".
core::Result<std::string> canonical_combo(std::string_view combo);

}  // namespace platform::fake
