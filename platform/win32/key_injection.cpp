#include "platform/key_injection.h"

#include <windows.h>

#include <atomic>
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

class Win32KeyInjector;

// Every open injector, so that the end of the process can release what they
// hold. Never destroyed: a worker may still use an injector while statics go.
struct Injectors {
    std::mutex m;
    std::set<Win32KeyInjector*> open;
    std::atomic<bool> ending{false};
};

Injectors& injectors() {
    static auto* all = new Injectors;
    return *all;
}

// Hardware scan codes through SendInput: the key is the physical key,
// whatever layout the focused window has. SendInput adds no auto-repeat of
// its own, so a held key types once.
class Win32KeyInjector final : public KeySink {
public:
    Win32KeyInjector() {
        auto& all = injectors();
        std::lock_guard lock(all.m);
        all.open.insert(this);
    }

    ~Win32KeyInjector() override {
        {
            auto& all = injectors();
            std::lock_guard lock(all.m);
            all.open.erase(this);
        }
        release_all();
    }

    core::Result<void> key_down(std::string_view key) override { return press(key, true); }
    core::Result<void> key_up(std::string_view key) override { return press(key, false); }

    // Never leaves a key down behind: a held key keeps its effect in the
    // focused window until something releases it.
    void release_all() {
        std::lock_guard lock(m_);
        for (std::uint16_t scan : held_) (void)send(scan, false);
        held_.clear();
    }

private:
    core::Result<void> press(std::string_view key, bool down) {
        auto k = lookup_key(key);
        if (!k) return core::fail("cannot send key: " + k.error());
        const std::uint16_t scan = k.value().scan_code;
        std::lock_guard lock(m_);
        // Read under the lock: release_held_keys() sets it before it takes
        // the lock, so no key goes down after its release.
        if (down && injectors().ending.load())
            return core::fail("cannot send key \"" + k.value().name + "\" down: the program is ending");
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

void release_held_keys() noexcept {
    auto& all = injectors();
    all.ending.store(true);
    try {
        std::lock_guard lock(all.m);
        for (Win32KeyInjector* k : all.open) k->release_all();
    } catch (...) {
        // A lock that cannot be taken leaves nothing better to do this late.
    }
}

}  // namespace platform
