#include "app/shell_platform.h"

namespace app {

namespace {

// Stands in until the desktop services are linked in: every service reports
// that it is not available, so nothing claims a success that did not happen.
class UnavailablePlatform final : public ShellPlatform {
public:
    core::Result<void> add_hotkey(const std::string&, std::function<void()>) override {
        return core::fail("global hotkeys are not available");
    }
    void remove_hotkeys() override {}
    core::Result<void> start_fresh_copy() override { return core::fail("starting a new copy is not available"); }
    core::Result<void> set_click_through(unsigned long, bool) override {
        return core::fail("click-through windows are not available");
    }
};

}  // namespace

std::unique_ptr<ShellPlatform> make_desktop_platform() { return std::make_unique<UnavailablePlatform>(); }

}  // namespace app
