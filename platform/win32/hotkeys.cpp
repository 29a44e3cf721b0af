#include "platform/hotkeys.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/keys.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

// The scan code of a hook event in the table's form: 0xE0xx for extended keys.
std::uint16_t scan_of(const KBDLLHOOKSTRUCT& k) {
    return static_cast<std::uint16_t>((k.scanCode & 0xFF) | ((k.flags & LLKHF_EXTENDED) ? 0xE000 : 0));
}

// The scan codes that count as one key: the key itself and its right-hand twin.
std::vector<std::uint16_t> scans_of(const KeyInfo& k) {
    std::vector<std::uint16_t> out{k.scan_code};
    if (k.alt_scan_code) out.push_back(k.alt_scan_code);
    return out;
}

// The virtual key of a physical key under the active layout, for the
// held-key query. The extended keys of the table have fixed virtual keys.
int virtual_key(std::uint16_t scan) {
    switch (scan) {
        case 0xE01D: return VK_RCONTROL;
        case 0xE038: return VK_RMENU;
        case 0xE048: return VK_UP;
        case 0xE050: return VK_DOWN;
        case 0xE04B: return VK_LEFT;
        case 0xE04D: return VK_RIGHT;
        default: return static_cast<int>(MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX));
    }
}

struct Binding {
    std::vector<std::uint16_t> keys;                    // any of these going down fires
    std::vector<std::vector<std::uint16_t>> modifiers;  // each must be held (either hand)
    std::function<void()> callback;
};

// A message of the hook thread to itself: a key went down (the scan code in
// wParam). Callbacks run from the message loop, after the hook procedure has
// returned, so a slow callback never makes the system drop the hook.
constexpr UINT MSG_KEY_DOWN = WM_APP + 1;

class Win32HotkeyHook;
thread_local Win32HotkeyHook* t_hook = nullptr;  // the hook of this thread, for the hook procedure

class Win32HotkeyHook final : public HotkeyHook {
public:
    Win32HotkeyHook() = default;

    core::Result<void> start() {
        std::promise<std::string> started;
        auto result = started.get_future();
        thread_ = std::thread([this, &started] { run(started); });
        std::string error = result.get();
        if (!error.empty()) {
            thread_.join();
            return core::fail("cannot start the hotkey hook: " + error);
        }
        return {};
    }

    ~Win32HotkeyHook() override {
        if (thread_.joinable()) {
            // The thread has its message queue since start() returned.
            while (!stopped_ && !PostThreadMessageW(thread_id_, WM_QUIT, 0, 0)) Sleep(1);
            thread_.join();
        }
    }

    core::Result<void> add_hotkey(std::string_view combo, std::function<void()> callback) override {
        auto c = parse_combo(combo);
        if (!c) return core::fail("cannot register hotkey: " + c.error());
        if (!callback) return core::fail("cannot register hotkey \"" + std::string(combo) + "\": no callback");
        Binding b;
        b.keys = scans_of(c.value().key);
        for (const auto& m : c.value().modifiers) b.modifiers.push_back(scans_of(m));
        b.callback = std::move(callback);
        std::lock_guard lock(bindings_m_);
        bindings_.push_back(std::move(b));
        return {};
    }

    void remove_all() override {
        {
            std::lock_guard lock(bindings_m_);
            bindings_.clear();
        }
        // Wait for a callback under way, so that after remove_all() returns no
        // callback of a removed hotkey runs any more.
        if (std::this_thread::get_id() != thread_.get_id()) std::lock_guard wait(running_m_);
    }

    core::Result<bool> is_held(std::string_view key) override {
        auto k = lookup_key(key);
        if (!k) return core::fail("cannot ask whether a key is held: " + k.error());
        for (std::uint16_t scan : scans_of(k.value())) {
            const int vk = virtual_key(scan);
            if (vk != 0 && (GetAsyncKeyState(vk) & 0x8000)) return true;
        }
        return false;
    }

    // Called by the hook procedure, on the hook thread.
    void on_event(const KBDLLHOOKSTRUCT& k, WPARAM what) {
        // Keys this program (or any other) injected are not the user's.
        if (k.flags & LLKHF_INJECTED) return;
        const std::uint16_t scan = scan_of(k);
        if (what == WM_KEYUP || what == WM_SYSKEYUP) {
            down_.erase(scan);
            return;
        }
        // A press of a key already down is an auto-repeat: hotkeys fire on
        // the first press only.
        if (!down_.insert(scan).second) return;
        PostThreadMessageW(GetCurrentThreadId(), MSG_KEY_DOWN, scan, 0);
    }

private:
    static LRESULT CALLBACK hook_proc(int code, WPARAM wp, LPARAM lp) {
        if (code == HC_ACTION && t_hook) {
            try {
                t_hook->on_event(*reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp), wp);
            } catch (...) {
                // Never let an exception cross into the system's code.
            }
        }
        // Keys are only observed: every key goes on to the focused window.
        return CallNextHookEx(nullptr, code, wp, lp);
    }

    void run(std::promise<std::string>& started) {
        try {
            MSG m;
            PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes this thread's queue
            thread_id_ = GetCurrentThreadId();  // read by others only after started is set
            t_hook = this;
            HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_proc, GetModuleHandleW(nullptr), 0);
            if (!hook) {
                started.set_value(win32::last_error("the system refused the keyboard hook"));
                stopped_ = true;
                return;
            }
            started.set_value({});
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                if (m.message == MSG_KEY_DOWN) fire(static_cast<std::uint16_t>(m.wParam));
            }
            UnhookWindowsHookEx(hook);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "hotkey thread stopped: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "hotkey thread stopped by an unknown error\n");
        }
        t_hook = nullptr;
        stopped_ = true;
    }

    bool held(const std::vector<std::uint16_t>& any) const {
        for (auto s : any)
            if (down_.count(s)) return true;
        return false;
    }

    void fire(std::uint16_t scan) {
        std::lock_guard running(running_m_);
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard lock(bindings_m_);
            for (const auto& b : bindings_) {
                bool match = false;
                for (auto k : b.keys) match = match || k == scan;
                for (const auto& m : b.modifiers) match = match && held(m);
                if (match) todo.push_back(b.callback);
            }
        }
        for (auto& f : todo) {
            try {
                f();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "hotkey callback failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "hotkey callback failed\n");
            }
        }
    }

    std::thread thread_;
    DWORD thread_id_ = 0;
    std::atomic<bool> stopped_{false};
    std::mutex bindings_m_;
    std::vector<Binding> bindings_;
    std::mutex running_m_;
    std::set<std::uint16_t> down_;  // scan codes down now, as seen by the hook thread
};

}  // namespace

core::Result<std::unique_ptr<HotkeyHook>> open_hotkey_hook() {
    auto h = std::make_unique<Win32HotkeyHook>();
    if (auto r = h->start(); !r) return core::fail(r.error());
    return std::unique_ptr<HotkeyHook>(std::move(h));
}

}  // namespace platform
