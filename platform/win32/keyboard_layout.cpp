#include "platform/keyboard_layout.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/win32/win32_util.h"

namespace platform {
namespace {

constexpr LANGID US_ENGLISH = 0x0409;

// On Windows the layout belongs to a window's thread: the switch asks the
// window in front (the game) to take the US layout, loading it first when the
// user has not installed it. It succeeds once that window's thread reports
// the US layout active.
class Win32LayoutSwitcher final : public LayoutSwitcher {
public:
    core::Result<void> switch_to_us() override {
        HWND front = GetForegroundWindow();
        if (!front) return core::fail("cannot switch to the US layout: no window is in front");
        HKL us = LoadKeyboardLayoutW(L"00000409", KLF_ACTIVATE);
        if (!us) return core::fail(win32::last_error("cannot switch to the US layout: cannot load it"));
        if (!PostMessageW(front, WM_INPUTLANGCHANGEREQUEST, 0, reinterpret_cast<LPARAM>(us)))
            return core::fail(win32::last_error("cannot switch to the US layout: the window in front takes no request"));
        // The window takes the request in its own time, from its message loop.
        const DWORD thread = GetWindowThreadProcessId(front, nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (;;) {
            if (LOWORD(reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(thread))) == US_ENGLISH) return {};
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return core::fail("cannot switch to the US layout: the window in front kept its layout");
    }
};

}  // namespace

LayoutSwitcher& system_layout_switcher() {
    static Win32LayoutSwitcher s;
    return s;
}

core::Result<void> switch_to_us_layout() { return system_layout_switcher().switch_to_us(); }

}  // namespace platform
