#include <mutex>

#include "app/shell_platform.h"
#include "platform/hotkeys.h"
#include "platform/process.h"
#include "platform/window.h"

namespace app {

namespace {

class DesktopPlatform final : public ShellPlatform {
public:
    core::Result<void> add_hotkey(const std::string& key, std::function<void()> callback) override {
        std::lock_guard lock(m_);
        // The hook starts with the first hotkey, so a program without hotkeys
        // never watches the keyboard.
        if (!hook_) {
            auto h = platform::open_hotkey_hook();
            if (!h) return core::fail(h.error());
            hook_ = std::move(h).value();
        }
        return hook_->add_hotkey(key, std::move(callback));
    }

    void remove_hotkeys() override {
        std::lock_guard lock(m_);
        if (hook_) hook_->remove_all();
    }

    core::Result<void> start_fresh_copy() override {
        auto r = platform::start_fresh_copy();
        if (!r) return core::fail(r.error());
        return {};
    }

    core::Result<void> set_click_through(unsigned long window, bool on) override {
        return platform::set_click_through(window, on);
    }

private:
    std::mutex m_;
    std::unique_ptr<platform::HotkeyHook> hook_;
};

}  // namespace

std::unique_ptr<ShellPlatform> make_desktop_platform() { return std::make_unique<DesktopPlatform>(); }

}  // namespace app
