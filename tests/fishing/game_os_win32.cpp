// The test game on Windows: a frameless top-most window over the whole
// screen with a message loop on its own thread (so it takes its keys while
// the test waits for the bot), key-downs stamped with their message time and
// related to our clock once, and the test's own key taps sent through the X
// server as a user's keys arrive under Wine (the bot's hotkeys ignore keys a
// program sends).

#include "game_os.h"

#include <windows.h>

#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "core/wide.h"
#include "gdi_draw.h"
#include "platform/keys.h"

namespace fishtest {

namespace {

constexpr wchar_t CLASS_NAME[] = L"TarnwickFishingWheel";
constexpr char TITLE[] = "fishing test wheel";

// Wine sees only the keys that reach its own windows: the keys go to the
// game's window, given the keyboard first, in one run so they keep their
// order.
void keys_to_game(const char* action, const char* key) {
    test_support::user_keys({"search", "--onlyvisible", "--name", test_support::exact_title_pattern(TITLE),
                             "windowfocus", "--sync", action, key});
}

}  // namespace

struct GameWindow::Impl {
    cv::Size size;
    std::vector<std::pair<std::uint16_t, char>> letters;  // scan code, letter or digit
    double offset = 0.0;                                  // our seconds minus the message clock's
    std::thread thread;
    HWND w = nullptr;  // set before the constructor returns

    std::mutex m;
    cv::Mat screen;  // BGRA, what the window shows, for repaints
    std::vector<Key> pending;

    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        switch (msg) {
            case WM_PAINT:
                if (self) {
                    std::lock_guard lock(self->m);
                    test_support::paint_bgra(h, &self->screen);
                } else {
                    test_support::paint_bgra(h, nullptr);
                }
                return 0;
            case WM_ERASEBKGND:
                return 1;
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
                // A key going down, not the repeats of one held; the key by
                // its scan code (Wine gives keys sent by scan code no
                // virtual key).
                if (self && !(lp & (1 << 30))) {
                    const auto scan =
                        static_cast<std::uint16_t>(((lp >> 16) & 0xFF) | ((lp & (1 << 24)) ? 0xE000 : 0));
                    const double t =
                        static_cast<double>(static_cast<DWORD>(GetMessageTime())) / 1000.0 + self->offset;
                    for (const auto& [code, ch] : self->letters)
                        if (code == scan) {
                            std::lock_guard lock(self->m);
                            self->pending.push_back({ch, t});
                        }
                }
                return 0;
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            default:
                return DefWindowProcW(h, msg, wp, lp);
        }
    }

    // The window's thread: makes the window, tells ready, runs its messages.
    void run(std::promise<HWND>& ready) {
        try {
            HINSTANCE inst = GetModuleHandleW(nullptr);
            WNDCLASSW wc{};
            wc.lpfnWndProc = proc;
            wc.hInstance = inst;
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            wc.lpszClassName = CLASS_NAME;
            if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
                throw std::runtime_error("cannot register the window class");
            HWND h =
                CreateWindowExW(WS_EX_TOPMOST | WS_EX_APPWINDOW, CLASS_NAME, core::to_wide(TITLE).c_str(),
                                WS_POPUP, 0, 0, size.width, size.height, nullptr, nullptr, inst, nullptr);
            if (!h)
                throw std::runtime_error("cannot open the game's window");
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            ShowWindow(h, SW_SHOW);
            SetForegroundWindow(h);
            SetFocus(h);
            UpdateWindow(h);
            ready.set_value(h);
        } catch (...) {
            ready.set_exception(std::current_exception());
            return;
        }
        try {
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        } catch (...) {
            // Nothing is left to draw to: the test sees no more keys.
        }
    }
};

GameWindow::GameWindow() : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.size = cv::Size(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    m.screen = cv::Mat(m.size, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    for (const char* chars : {"abcdefghijklmnopqrstuvwxyz", "0123456789"})
        for (const char* c = chars; *c; ++c)
            if (auto k = platform::find_key(std::string(1, *c)))
                m.letters.emplace_back(k->scan_code, *c);
    // Message times are GetTickCount's milliseconds: relate them to our
    // clock once.
    const double before = mono_now();
    const DWORD tick = GetTickCount();
    const double after = mono_now();
    m.offset = (before + after) / 2 - static_cast<double>(tick) / 1000.0;
    std::promise<HWND> ready;
    auto made = ready.get_future();
    m.thread = std::thread([&m, &ready] { m.run(ready); });
    try {
        m.w = made.get();
    } catch (...) {
        m.thread.join();
        throw;
    }
}

GameWindow::~GameWindow() {
    PostMessageW(impl_->w, WM_CLOSE, 0, 0);
    impl_->thread.join();
}

cv::Size GameWindow::screen() const {
    return impl_->size;
}

void GameWindow::put(const cv::Mat& bgr, int x, int y) {
    Impl& m = *impl_;
    const cv::Rect r = cv::Rect(x, y, bgr.cols, bgr.rows) & cv::Rect(cv::Point(0, 0), m.size);
    if (r.empty())
        return;
    cv::Mat patch;
    cv::cvtColor(bgr(cv::Rect(r.x - x, r.y - y, r.width, r.height)), patch, cv::COLOR_BGR2BGRA);
    {
        std::lock_guard lock(m.m);
        patch.copyTo(m.screen(r));
    }
    if (HDC dc = GetDC(m.w)) {
        test_support::draw_bgra(dc, r.x, r.y, patch);
        ReleaseDC(m.w, dc);
    }
    GdiFlush();
}

std::vector<GameWindow::Key> GameWindow::keys() {
    std::lock_guard lock(impl_->m);
    std::vector<Key> out;
    out.swap(impl_->pending);
    return out;
}

void GameWindow::tap_f8() {
    keys_to_game("key", "F8");
}

void GameWindow::hold_f9(bool down) {
    keys_to_game(down ? "keydown" : "keyup", "F9");
}

}  // namespace fishtest
