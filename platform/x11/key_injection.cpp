#include "platform/key_injection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/keys.h"
#include "platform/x11/x11_util.h"

namespace platform {
namespace {

using x11::DisplayHandle;
using x11::ErrorTrap;

class X11KeyInjector;

// Every open injector, so that the end of the process can release what they
// hold. Never destroyed: a worker may still use an injector while statics go.
struct Injectors {
    std::mutex m;
    std::set<X11KeyInjector*> open;
    std::atomic<bool> ending{false};
};

Injectors& injectors() {
    static auto* all = new Injectors;
    return *all;
}

class X11KeyInjector final : public KeySink {
public:
    explicit X11KeyInjector(DisplayHandle d) : d_(std::move(d)) {
        XDisplayKeycodes(d_.get(), &min_keycode_, &max_keycode_);
        auto& all = injectors();
        std::lock_guard lock(all.m);
        all.open.insert(this);
    }

    ~X11KeyInjector() override {
        {
            auto& all = injectors();
            std::lock_guard lock(all.m);
            all.open.erase(this);
        }
        release_all();
    }

    core::Result<void> key_down(std::string_view key) override { return press(key, true); }
    core::Result<void> key_up(std::string_view key) override { return press(key, false); }

    // Never leaves a key down behind: a held key keeps typing in the focused
    // window until something releases it, and its auto-repeat stays off.
    void release_all() {
        std::lock_guard lock(m_);
        if (x11::display_lost(d_.get())) return;
        for (const auto& [kc, repeat] : held_) send(kc, false, repeat);
        held_.clear();
        XSync(d_.get(), False);
    }

private:
    core::Result<void> press(std::string_view key, bool down) {
        auto k = lookup_key(key);
        if (!k) return core::fail("cannot send key: " + k.error());
        const int kc = x11::keycode_for_scan(k.value().scan_code);
        if (kc < min_keycode_ || kc > max_keycode_)
            return core::fail("cannot send key \"" + k.value().name + "\": the display has no keycode " +
                              std::to_string(kc));
        std::lock_guard lock(m_);
        // Read under the lock: release_held_keys() sets it before it takes
        // the lock, so no key goes down after its release.
        if (down && injectors().ending.load())
            return core::fail("cannot send key \"" + k.value().name + "\" down: the program is ending");
        Display* dp = d_.get();
        ErrorTrap trap(dp);
        if (down) {
            // A second key down of a held key is passed on as it is (a
            // deliberate repeat); its auto-repeat state was saved the first time.
            if (!held_.count(kc)) held_[kc] = repeat_on(kc);
            if (held_[kc]) set_repeat(kc, false);
            send(kc, true, false);
        } else {
            auto it = held_.find(kc);
            bool restore = it != held_.end() && it->second;
            if (it != held_.end()) held_.erase(it);
            send(kc, false, restore);
        }
        return trap.check(std::string("cannot send key \"") + k.value().name + "\" " + (down ? "down" : "up"));
    }

    bool repeat_on(int kc) {
        XKeyboardState st;
        XGetKeyboardControl(d_.get(), &st);
        if (!st.global_auto_repeat) return false;
        return (st.auto_repeats[kc / 8] >> (kc % 8)) & 1;
    }

    void set_repeat(int kc, bool on) {
        XKeyboardControl c;
        c.key = kc;
        c.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(d_.get(), KBKey | KBAutoRepeatMode, &c);
    }

    void send(int kc, bool down, bool restore_repeat) {
        XTestFakeKeyEvent(d_.get(), static_cast<unsigned>(kc), down ? True : False, CurrentTime);
        if (!down && restore_repeat) set_repeat(kc, true);
    }

    std::mutex m_;
    DisplayHandle d_;
    int min_keycode_ = 8;
    int max_keycode_ = 255;
    std::map<int, bool> held_;  // keycode held by us -> auto-repeat was on before
};

}  // namespace

core::Result<std::unique_ptr<KeySink>> open_key_injector() {
    auto d = x11::open_display();
    if (!d) return core::fail("cannot open the key injector: " + d.error());
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d.value().get(), &ev, &err, &major, &minor))
        return core::fail("cannot open the key injector: the X server has no XTEST extension");
    return std::unique_ptr<KeySink>(std::make_unique<X11KeyInjector>(std::move(d).value()));
}

void release_held_keys() noexcept {
    auto& all = injectors();
    all.ending.store(true);
    try {
        std::lock_guard lock(all.m);
        for (X11KeyInjector* k : all.open) k->release_all();
    } catch (...) {
        // A lock that cannot be taken leaves nothing better to do this late.
    }
}

}  // namespace platform
