// The Windows backend on real windows: the grabber reads what GDI painted,
// keys arrive as scan codes, the hook tells the user's keys from injected
// ones, the layout switch, and the overlay and highlight window calls.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/wide.h"
#include "platform/capture.h"
#include "platform/hotkeys.h"
#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"
#include "platform/keys.h"
#include "platform/monitors.h"
#include "platform/process.h"
#include "platform/window.h"
#include "child.h"
#include "win32_support.h"

namespace {

constexpr int WIN_X = 120, WIN_Y = 90, WIN_W = 64, WIN_H = 48;

// The colour GDI paints at (x, y) of the test window.
cv::Vec3b pattern(int x, int y) {
    return cv::Vec3b(static_cast<uchar>(x * 4), static_cast<uchar>(y * 5), static_cast<uchar>((x ^ y) * 3));
}

struct KeyMessage {
    UINT msg;
    int scan;       // bits 16-23 of lParam
    bool extended;  // bit 24
};

// A top-level window with a child inside it (as Tk makes them), on a thread
// of its own with its own message loop. It paints the pattern and records
// the key messages it gets.
class TestWindow {
public:
    TestWindow() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return ready_; });
    }
    ~TestWindow() {
        PostMessageW(top_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND top() const { return top_; }
    HWND child() const { return child_; }
    platform::WindowId child_id() const { return reinterpret_cast<std::uintptr_t>(child_); }

    std::vector<KeyMessage> keys() {
        std::lock_guard lock(m_);
        return keys_;
    }
    void clear_keys() {
        std::lock_guard lock(m_);
        keys_.clear();
    }
    // Waits until at least n key messages arrived.
    bool wait_keys(std::size_t n, int ms = 3000) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return keys_.size() >= n; });
    }
    // Runs f on the window's thread and waits for it.
    void on_thread(std::function<void()> f) {
        SendMessageW(top_, WM_APP, 0, reinterpret_cast<LPARAM>(&f));
    }

private:
    static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        switch (msg) {
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(w, &ps);
                paint(dc);
                EndPaint(w, &ps);
                return 0;
            }
            case WM_KEYDOWN:
            case WM_KEYUP:
            case WM_SYSKEYDOWN:
            case WM_SYSKEYUP:
                if (self) {
                    std::lock_guard lock(self->m_);
                    self->keys_.push_back(KeyMessage{msg, static_cast<int>((lp >> 16) & 0xFF), ((lp >> 24) & 1) != 0});
                    self->cv_.notify_all();
                }
                return 0;
            case WM_APP: (*reinterpret_cast<std::function<void()>*>(lp))(); return 0;
            case WM_CLOSE: DestroyWindow(w); return 0;
            case WM_DESTROY:
                if (GetParent(w) == nullptr) PostQuitMessage(0);
                return 0;
            default: return DefWindowProcW(w, msg, wp, lp);
        }
    }

    static void paint(HDC dc) {
        std::vector<std::uint32_t> px(WIN_W * WIN_H);
        for (int y = 0; y < WIN_H; ++y)
            for (int x = 0; x < WIN_W; ++x) {
                const auto c = pattern(x, y);
                px[static_cast<std::size_t>(y * WIN_W + x)] = std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 |
                                                              std::uint32_t(c[2]) << 16;
            }
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = WIN_W;
        bi.bmiHeader.biHeight = -WIN_H;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, WIN_W, WIN_H, 0, 0, 0, WIN_H, px.data(), &bi, DIB_RGB_COLORS);
    }

    void run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TarnwickTestWindow";
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        RegisterClassW(&wc);
        top_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"tarnwick test window", WS_POPUP | WS_VISIBLE, WIN_X,
                               WIN_Y, WIN_W, WIN_H, nullptr, nullptr, wc.hInstance, nullptr);
        child_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, WIN_W, WIN_H, top_, nullptr,
                                 wc.hInstance, nullptr);
        SetWindowLongPtrW(top_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrW(child_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetForegroundWindow(top_);
        SetFocus(child_);
        UpdateWindow(top_);
        {
            std::lock_guard lock(m_);
            ready_ = true;
        }
        cv_.notify_all();
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    std::thread thread_;
    HWND top_ = nullptr;
    HWND child_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::vector<KeyMessage> keys_;
};

// Grabs until the region shows the pattern (the window is drawn in its own time).
cv::Mat grab_pattern(platform::ScreenGrabber& g, const platform::Region& r) {
    cv::Mat last;
    for (int i = 0; i < 100; ++i) {
        auto f = g.grab(r);
        if (f) {
            last = f.value();
            if (last.at<cv::Vec3b>(WIN_H - 1, WIN_W - 1) == pattern(WIN_W - 1, WIN_H - 1) &&
                last.at<cv::Vec3b>(0, 0) == pattern(0, 0))
                return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return last;
}

TEST(Win32Capture, GdiPaintedWindowIsGrabbedPixelForPixel) {
    TestWindow w;
    auto g = platform::open_screen_grabber();
    ASSERT_TRUE(g) << g.error();
    cv::Mat f = grab_pattern(*g.value(), {WIN_X, WIN_Y, WIN_W, WIN_H});
    ASSERT_EQ(f.rows, WIN_H);
    ASSERT_EQ(f.cols, WIN_W);
    ASSERT_EQ(f.type(), CV_8UC3);
    int wrong = 0;
    for (int y = 0; y < WIN_H; ++y)
        for (int x = 0; x < WIN_W; ++x) wrong += f.at<cv::Vec3b>(y, x) != pattern(x, y);
    EXPECT_EQ(wrong, 0);
    // A smaller grab after a larger one reuses the buffer and still reads right.
    auto part = g.value()->grab(platform::Region{WIN_X + 10, WIN_Y + 7, 5, 3});
    ASSERT_TRUE(part) << part.error();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(part.value().at<cv::Vec3b>(y, x), pattern(x + 10, y + 7));
}

TEST(Win32Capture, RegionsPartlyOrWhollyOffTheScreen) {
    auto g = platform::open_screen_grabber();
    ASSERT_TRUE(g) << g.error();
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    auto f = g.value()->grab(platform::Region{vx - 10, vy - 5, 30, 20});
    ASSERT_TRUE(f) << f.error();
    ASSERT_EQ(f.value().size(), cv::Size(30, 20));
    EXPECT_EQ(f.value().at<cv::Vec3b>(2, 2), cv::Vec3b(0, 0, 0));  // outside: black
    for (platform::Region bad : {platform::Region{vx - 100, vy, 50, 50}, platform::Region{0, 0, 0, 10},
                                 platform::Region{0, 0, 10, -1}, platform::Region{0, 0, 40000, 10}})
        EXPECT_FALSE(g.value()->grab(bad)) << bad.left << "," << bad.width;
}

TEST(Win32Capture, MonitorList) {
    auto list = platform::list_monitors();
    ASSERT_TRUE(list) << list.error();
    ASSERT_GE(list.value().size(), 2u);
    const auto& all = list.value()[0];
    EXPECT_FALSE(all.is_primary);
    EXPECT_EQ(all.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(all.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
    EXPECT_EQ(all.width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(all.height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    int primaries = 0;
    for (std::size_t i = 1; i < list.value().size(); ++i) {
        const auto& m = list.value()[i];
        primaries += m.is_primary;
        EXPECT_GT(m.width, 0);
        EXPECT_GE(m.left, all.left);
        EXPECT_LE(m.left + m.width, all.left + all.width);
        if (m.is_primary) {
            EXPECT_EQ(m.left, 0) << "the primary monitor holds the origin";
        }
    }
    EXPECT_EQ(primaries, 1);
    auto g = platform::open_screen_grabber();
    ASSERT_TRUE(g);
    EXPECT_EQ(g.value()->monitors().value(), list.value());
}

// The key messages that pressing and releasing k gives: down then up, with
// the key's scan code and extended flag. Windows sends Alt and F10 as system
// keys; Wine sends them as plain ones.
void expect_press(const std::vector<KeyMessage>& got, const platform::KeyInfo& k) {
    ASSERT_EQ(got.size(), 2u) << k.name;
    const bool sys = k.name == "alt" || k.name == "f10";
    EXPECT_TRUE(got[0].msg == WM_KEYDOWN || (sys && got[0].msg == WM_SYSKEYDOWN)) << k.name;
    EXPECT_TRUE(got[1].msg == WM_KEYUP || (sys && got[1].msg == WM_SYSKEYUP)) << k.name;
    for (const auto& m : got) {
        EXPECT_EQ(m.scan, k.scan_code & 0xFF) << k.name;
        EXPECT_EQ(m.extended, (k.scan_code & 0xFF00) == 0xE000) << k.name;
    }
}

TEST(Win32Keys, EveryKeyNameArrivesWithItsScanCode) {
    TestWindow w;
    auto keys = platform::open_key_injector();
    ASSERT_TRUE(keys) << keys.error();
    for (const auto& name : platform::known_key_names()) {
        const auto k = platform::find_key(name).value();
        w.clear_keys();
        ASSERT_TRUE(keys.value()->key_down(name)) << name;
        ASSERT_TRUE(keys.value()->key_up(name)) << name;
        w.wait_keys(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing more comes
        expect_press(w.keys(), k);
    }
    EXPECT_FALSE(keys.value()->key_down("no-such-key"));
}

TEST(Win32Keys, KeysHeldAreReleasedWhenTheInjectorGoesOnAnException) {
    TestWindow w;
    try {
        auto keys = platform::open_key_injector();
        ASSERT_TRUE(keys) << keys.error();
        ASSERT_TRUE(keys.value()->key_down("shift"));
        ASSERT_TRUE(keys.value()->key_down("e"));
        throw std::runtime_error("the round went wrong");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(w.wait_keys(4));
    const auto got = w.keys();
    int ups = 0;
    for (const auto& m : got) ups += m.msg == WM_KEYUP;
    EXPECT_EQ(ups, 2);
    EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
}

// Sends a real key press from outside Windows, as the keyboard does (Wine
// gives no handle to wait for the sender, so the callers wait for what the
// key does).
bool x_key(const char* keysym) {
    // The key goes to the X window that has the input focus: the test window's.
    return test_support::user_keys(
        {"search", "--name", "tarnwick test window", "windowfocus", "--sync", "key", keysym});
}

TEST(Win32Hotkeys, UserKeysFireInjectedOnesDoNotAndRemovalIsWhole) {
    TestWindow w;
    auto hook = platform::open_hotkey_hook();
    ASSERT_TRUE(hook) << hook.error();
    std::atomic<int> f5{0}, f9{0};
    std::atomic<DWORD> callback_thread{0};
    ASSERT_TRUE(hook.value()->add_hotkey("f5", [&] {
        callback_thread = GetCurrentThreadId();
        ++f5;
    }));
    ASSERT_TRUE(hook.value()->add_hotkey("F9", [&] { ++f9; }));
    EXPECT_FALSE(hook.value()->add_hotkey("nope", [] {}));
    auto wait_for = [](std::atomic<int>& n, int want) {
        for (int i = 0; i < 300 && n < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return n >= want;
    };

    // Another program's injected F5 and F9 are not the user's.
    win32_test::Helper sender({L"send", L"3f", L"43"});
    EXPECT_EQ(sender.wait(), 0);
    ASSERT_TRUE(w.wait_keys(4)) << "the injected keys reached the window";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(f5, 0);
    EXPECT_EQ(f9, 0);

    // Keys from the keyboard are.
    if (!x_key("F5")) GTEST_SKIP() << "no X key sender here";
    EXPECT_TRUE(wait_for(f5, 1));
    ASSERT_TRUE(x_key("F9"));
    EXPECT_TRUE(wait_for(f9, 1));
    EXPECT_EQ(f5, 1);
    EXPECT_NE(callback_thread.load(), GetCurrentThreadId()) << "callbacks run on the hook's thread";

    hook.value()->remove_all();
    ASSERT_TRUE(x_key("F5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(f5, 1);

    // A hook that is gone sees nothing; a new one works.
    hook.value().reset();
    auto again = platform::open_hotkey_hook();
    ASSERT_TRUE(again) << again.error();
    std::atomic<int> n{0};
    ASSERT_TRUE(again.value()->add_hotkey("f5", [&] { ++n; }));
    ASSERT_TRUE(x_key("F5"));
    EXPECT_TRUE(wait_for(n, 1));
    EXPECT_EQ(f5, 1);
}

TEST(Win32Layout, TheWindowInFrontTakesTheUsLayout) {
    TestWindow w;
    // Another layout first, where this Wine has one, so the switch is seen.
    w.on_thread([] {
        if (HKL thai = LoadKeyboardLayoutW(L"0000041E", KLF_ACTIVATE)) ActivateKeyboardLayout(thai, 0);
    });
    const DWORD thread = GetWindowThreadProcessId(w.top(), nullptr);
    const LANGID before = LOWORD(reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(thread)));
    ASSERT_EQ(GetForegroundWindow(), w.top());
    auto r = platform::switch_to_us_layout();
    ASSERT_TRUE(r) << r.error() << " (layout before: " << std::hex << before << ")";
    EXPECT_EQ(LOWORD(reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(thread))), 0x0409);
    if (before == 0x0409) std::printf("note: no second layout to switch from here\n");
}

TEST(Win32Window, ClickThroughOverlayAndHighlightMove) {
    TestWindow w;
    const LONG child_before = GetWindowLongW(w.child(), GWL_EXSTYLE);
    ASSERT_TRUE(platform::set_click_through(w.child_id(), true));
    const LONG ex = GetWindowLongW(w.top(), GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_LAYERED);
    EXPECT_TRUE(ex & WS_EX_TRANSPARENT);
    EXPECT_EQ(GetWindowLongW(w.child(), GWL_EXSTYLE), child_before) << "the top-level window takes the style";
    EXPECT_TRUE(IsWindowVisible(w.top()));
    // What the window shows is unchanged.
    auto g = platform::open_screen_grabber();
    ASSERT_TRUE(g);
    cv::Mat f = grab_pattern(*g.value(), {WIN_X, WIN_Y, WIN_W, WIN_H});
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.at<cv::Vec3b>(20, 30), pattern(30, 20));
    ASSERT_TRUE(platform::set_click_through(w.child_id(), false));
    EXPECT_FALSE(GetWindowLongW(w.top(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);

    ASSERT_TRUE(platform::move_resize_window(w.child_id(), platform::Region{300, 200, 150, 100}));
    RECT r{};
    GetWindowRect(w.top(), &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_EQ(r.bottom - r.top, 100);

    EXPECT_FALSE(platform::move_resize_window(w.child_id(), platform::Region{0, 0, 0, 10}));
    EXPECT_FALSE(platform::set_click_through(0, true));
    EXPECT_FALSE(platform::set_click_through(0x7fff0000, true));
    EXPECT_FALSE(platform::move_resize_window(0x7fff0000, platform::Region{0, 0, 10, 10}));
}

}  // namespace

namespace {

// Last in this file: after it the process presses no key any more.
TEST(Win32KeysAtTheEnd, ReleaseHeldKeysLetsGoAndRefusesNewPresses) {
    TestWindow w;
    auto keys = platform::open_key_injector();
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_TRUE(keys.value()->key_down("e"));
    ASSERT_TRUE(w.wait_keys(1));
    platform::release_held_keys();
    ASSERT_TRUE(w.wait_keys(2));
    EXPECT_EQ(w.keys().back().msg, UINT(WM_KEYUP));
    EXPECT_FALSE(keys.value()->key_down("e"));
    EXPECT_TRUE(keys.value()->key_up("e"));
}

}  // namespace
