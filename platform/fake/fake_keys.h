#pragma once
// A key sink for tests: records every key event with the time of a clock
// (usually core::VirtualClock) instead of sending it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/key_injection.h"

namespace platform::fake {

struct KeyEvent {
    std::string key;  // canonical key name ("a", "esc", "shift")
    bool down = false;
    double time = 0.0;  // clock.now() when the event was sent

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Thread-safe. Unknown key names fail exactly as with the real injector and
// record nothing.
class FakeKeySink final : public KeySink {
public:
    explicit FakeKeySink(core::Clock& clock) : clock_(clock) {}

    core::Result<void> key_down(std::string_view key) override { return record(key, true); }
    core::Result<void> key_up(std::string_view key) override { return record(key, false); }

    std::vector<KeyEvent> events() const;
    // Keys down now, in the order they went down.
    std::vector<std::string> held() const;
    void clear();
    // While set, every call fails with this message and records nothing.
    void set_failure(std::optional<std::string> message);

    core::Clock& clock() const { return clock_; }

private:
    core::Result<void> record(std::string_view key, bool down);

    core::Clock& clock_;
    mutable std::mutex m_;
    std::vector<KeyEvent> events_;
    std::optional<std::string> failure_;
};

}  // namespace platform::fake
