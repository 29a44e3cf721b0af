// The test game's window on Windows: a top-level window without a frame that
// frames are drawn into with GDI, and the keyboard read as a game that polls
// physical keys does: a low-level keyboard hook on a thread of its own keeps
// which keys are down by their scan codes, for every key on the desktop (also
// those a program sends with SendInput), at once as they come, and the game
// reads that state once a frame. (Wine leaves keys sent by scan code without
// a virtual key, so GetAsyncKeyState would see none of them there.)

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "gdi_draw.h"
#include "platform/keys.h"
#include "tests/wave_game/game_window.h"

namespace wavegame {

namespace {

constexpr wchar_t CLASS_NAME[] = L"TarnwickWaveGame";

// The keyboard state the hook keeps, a bit a letter ("a" is bit 0).
std::atomic<std::uint32_t> g_down{0};
std::array<std::uint16_t, 26> g_scan{};

LRESULT CALLBACK keyboard_hook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
        const auto scan =
            static_cast<std::uint16_t>((k->scanCode & 0xFF) | ((k->flags & LLKHF_EXTENDED) ? 0xE000 : 0));
        const bool up = (k->flags & LLKHF_UP) || wp == WM_KEYUP || wp == WM_SYSKEYUP;
        for (std::size_t i = 0; i < g_scan.size(); ++i)
            if (g_scan[i] == scan) {
                const std::uint32_t bit = 1u << i;
                if (up)
                    g_down.fetch_and(~bit);
                else
                    g_down.fetch_or(bit);
            }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// The hook's thread: the system calls the hook through this thread's message
// loop, so it must never wait on the game's frames (a key's sender waits for
// the hook).
class KeyWatch {
  public:
    bool start() {
        for (char c = 'a'; c <= 'z'; ++c) {
            auto k = platform::find_key(std::string(1, c));
            g_scan[static_cast<std::size_t>(c - 'a')] = k ? k->scan_code : 0;
        }
        std::promise<bool> ready;
        auto hooked = ready.get_future();
        thread_ = std::thread([this, &ready] {
            HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleW(nullptr), 0);
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the quit message
            id_ = GetCurrentThreadId();
            try {
                ready.set_value(hook != nullptr);
                if (hook)
                    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
            } catch (...) {
                // The game reads no more keys; its rows time out.
            }
            if (hook)
                UnhookWindowsHookEx(hook);
        });
        return hooked.get();
    }
    ~KeyWatch() {
        if (thread_.joinable()) {
            PostThreadMessageW(id_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }

  private:
    std::thread thread_;
    DWORD id_ = 0;
};

class Win32Window final : public GameWindow {
  public:
    Win32Window(HWND w, cv::Size size) : w_(w), size_(size), bgra_(size, CV_8UC4, cv::Scalar(0, 0, 0, 255)) {
        SetWindowLongPtrW(w_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    bool watch_keys() { return keys_.start(); }
    ~Win32Window() override {
        if (w_) {
            SetWindowLongPtrW(w_, GWLP_USERDATA, 0);
            DestroyWindow(w_);
        }
    }

    core::Result<void> show(const cv::Mat& bgr) override {
        if (bgr.size() != size_ || bgr.type() != CV_8UC3)
            return core::fail("a frame of another size or type");
        cv::cvtColor(bgr, bgra_, cv::COLOR_BGR2BGRA);
        HDC dc = GetDC(w_);
        if (!dc)
            return core::fail("the window gives no device context");
        const bool ok = paint(dc);
        ReleaseDC(w_, dc);
        GdiFlush();
        if (!ok)
            return core::fail("cannot draw the frame");
        return {};
    }

    std::bitset<26> letters_down() override { return std::bitset<26>(g_down.load()); }

    bool pump() override {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT)
                closed_ = true;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        return !closed_;
    }

    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        switch (msg) {
            case WM_PAINT:
                test_support::paint_bgra(h, self ? &self->bgra_ : nullptr);
                return 0;
            case WM_ERASEBKGND:
                return 1;  // every pixel is the frame's
            case WM_DESTROY:
                if (self) {
                    self->closed_ = true;
                    self->w_ = nullptr;
                }
                return 0;
            default:
                return DefWindowProcW(h, msg, wp, lp);
        }
    }

  private:
    bool paint(HDC dc) { return test_support::draw_bgra(dc, 0, 0, bgra_); }

    HWND w_;
    cv::Size size_;
    cv::Mat bgra_;
    KeyWatch keys_;
    bool closed_ = false;
};

}  // namespace

core::Result<std::unique_ptr<GameWindow>> open_game_window(const std::string& title, cv::Rect at) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = Win32Window::proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = CLASS_NAME;
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return core::fail("cannot register the window class");
    // No frame, so the window's pixels start at the given corner; an
    // application window, so it takes part in activation like a game's.
    HWND w = CreateWindowExW(WS_EX_APPWINDOW, CLASS_NAME, core::path_from_utf8(title).c_str(), WS_POPUP, at.x,
                             at.y, at.width, at.height, nullptr, nullptr, inst, nullptr);
    if (!w)
        return core::fail("cannot create the game's window");
    auto win = std::make_unique<Win32Window>(w, at.size());
    if (!win->watch_keys())
        return core::fail("cannot watch the keyboard");
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    UpdateWindow(w);
    (void)win->pump();
    return std::unique_ptr<GameWindow>(std::move(win));
}

}  // namespace wavegame
