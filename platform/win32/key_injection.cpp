#include "platform/key_injection.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "platform/keys.h"
#include "platform/win32/key_events.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace win32 {

KeyEventFields key_event_fields(std::uint16_t scan_code, bool down) {
    KeyEventFields f;
    f.scan = static_cast<std::uint16_t>(scan_code & 0xFF);
    f.flags = KEYEVENTF_SCANCODE;
    if ((scan_code & 0xFF00) == 0xE000) f.flags |= KEYEVENTF_EXTENDEDKEY;
    if (!down) f.flags |= KEYEVENTF_KEYUP;
    return f;
}

}  // namespace win32

namespace {

// Hardware scan codes through SendInput: the key is the physical key,
// whatever layout the focused window has. SendInput adds no auto-repeat of
// its own, so a held key types once.
class Win32KeyInjector final : public KeySink {
public:
    ~Win32KeyInjector() override {
        // Never leave a key down behind us: a held key keeps its effect in the
        // focused window until something releases it.
        std::lock_guard lock(m_);
        for (std::uint16_t scan : held_) (void)send(scan, false);
    }

    core::Result<void> key_down(std::string_view key) override { return press(key, true); }
    core::Result<void> key_up(std::string_view key) override { return press(key, false); }

private:
    core::Result<void> press(std::string_view key, bool down) {
        auto k = lookup_key(key);
        if (!k) return core::fail("cannot send key: " + k.error());
        const std::uint16_t scan = k.value().scan_code;
        std::lock_guard lock(m_);
        if (!send(scan, down))
            return core::fail(win32::last_error("cannot send key \"" + k.value().name + "\" " +
                                                (down ? "down" : "up")));
        if (down)
            held_.insert(scan);
        else
            held_.erase(scan);
        return {};
    }

    static bool send(std::uint16_t scan, bool down) {
        const auto f = win32::key_event_fields(scan, down);
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = 0;
        in.ki.wScan = f.scan;
        in.ki.dwFlags = f.flags;
        // SendInput answers 0 when the input was blocked (another desktop, a
        // window of higher integrity in front).
        return SendInput(1, &in, sizeof in) == 1;
    }

    std::mutex m_;
    std::set<std::uint16_t> held_;  // scan codes held down by us
};

}  // namespace

core::Result<std::unique_ptr<KeySink>> open_key_injector() {
    return std::unique_ptr<KeySink>(std::make_unique<Win32KeyInjector>());
}

}  // namespace platform
