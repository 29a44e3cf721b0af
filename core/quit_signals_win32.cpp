#include "core/quit_signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

// Windows has no quit signals; what ends a program from outside is a console
// control event (Ctrl+C, Ctrl+Break, a closed console window, a logoff or a
// shutdown) and, for a program with windows, the end of the session
// (WM_QUERYENDSESSION, then WM_ENDSESSION). Each is mapped to the signal
// that means the same on Linux: Ctrl+C to SIGINT, Ctrl+Break to SIGBREAK,
// everything else to SIGTERM. The system ends the process as soon as the
// handler of a closing console or an ending session returns, so those
// handlers wait for the quit (which ends the process itself).

namespace core {

namespace {

std::atomic<int> first_signal{0};

struct Watch {
    std::function<void(int)> quit;
    void (*emergency)() noexcept = nullptr;
};
Watch* g_watch = nullptr;  // set once, before any handler can run; never freed

void run_quit(int signo) {
    try {
        if (g_watch->quit) g_watch->quit(signo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quit on a signal failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quit on a signal failed\n");
    }
}

// The first request runs the quit on a thread of its own (it may wait for a
// run to stop, a file to be saved); a second one ends the process at once,
// after the emergency step.
void take(int signo) {
    int none = 0;
    if (first_signal.compare_exchange_strong(none, signo)) {
        std::thread(run_quit, signo).detach();
        return;
    }
    if (g_watch->emergency) g_watch->emergency();
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(quit_signal_status(signo)));
}

// How long a handler whose return ends the process waits for the quit; the
// system itself gives a closing console about five seconds.
constexpr DWORD QUIT_WAIT_MS = 10000;

BOOL WINAPI on_console(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: take(SIGINT); return TRUE;
        case CTRL_BREAK_EVENT: take(SIGBREAK); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            take(SIGTERM);
            Sleep(QUIT_WAIT_MS);
            return TRUE;
        default: return FALSE;
    }
}

LRESULT CALLBACK on_session(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_QUERYENDSESSION: return TRUE;  // the program never holds a session open
        case WM_ENDSESSION:
            if (wp) {
                take(SIGTERM);
                Sleep(QUIT_WAIT_MS);
            }
            return 0;
        default: return DefWindowProcW(w, msg, wp, lp);
    }
}

// A hidden top-level window (message-only windows get no session messages)
// on a thread of its own with its own message loop.
void session_window_thread() {
    try {
        WNDCLASSW wc{};
        wc.lpfnWndProc = on_session;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TarnwickSessionWatch";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                                 nullptr);
        if (!w) return;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    } catch (...) {
        std::fprintf(stderr, "the session watch stopped\n");
    }
}

}  // namespace

bool is_quit_signal(int signo) { return signo == SIGTERM || signo == SIGINT || signo == SIGBREAK; }

void watch_quit_signals(std::function<void(int)> on_quit, void (*emergency)() noexcept) {
    static std::once_flag once;
    std::call_once(once, [&] {
        g_watch = new Watch{std::move(on_quit), emergency};
        SetConsoleCtrlHandler(on_console, TRUE);
        std::thread(session_window_thread).detach();
    });
}

int quit_signal() { return first_signal.load(); }

}  // namespace core
