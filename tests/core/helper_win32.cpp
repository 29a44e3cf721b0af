// A second process for the Windows tests: holds a file open, takes a lock,
// sleeps with children, sends keys or waits for the end of the session, as
// its first argument says. Markers it leaves tell the test where it is.
//   hold PATH SHARE_DELETE(0|1) MS   open PATH for reading, PATH.held, wait MS
//   lock PATH MS                     take core::FileLock(PATH), PATH.locked, wait MS
//   trylock PATH                     exit 0 when PATH.lock is locked elsewhere, 1 when free
//   sleeper DIR MS DEPTH             DIR/pid.<pid>, DEPTH children of children, wait MS
//   env NAME VALUE                   exit 0 when the variable NAME is VALUE
//   exit CODE                        exit CODE
//   send KEY...                      key down and up of each key, through the injector
//   quit DIR                         watch the quit requests; the quit writes DIR/quit.<signo>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/quit_signals.h"
#include "core/wide.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

fs::path arg_path(const wchar_t* a) { return fs::path(a); }

int hold(const fs::path& p, bool share_delete, DWORD ms) {
    DWORD share = FILE_SHARE_READ | (share_delete ? FILE_SHARE_DELETE : 0);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    fs::path marker = p;
    marker += L".held";
    touch(marker);
    Sleep(ms);
    CloseHandle(h);
    return 0;
}

int sleeper(const fs::path& dir, const std::wstring& ms, int depth) {
    touch(dir / (L"pid." + std::to_wstring(GetCurrentProcessId())));
    if (depth > 0) {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring cmd = L"\"" + std::wstring(exe) + L"\" sleeper \"" + dir.native() + L"\" " + ms + L" " +
                           std::to_wstring(depth - 1);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
            return 3;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    Sleep(static_cast<DWORD>(std::stoul(ms)));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"hold" && argc == 5) return hold(arg_path(argv[2]), argv[3][0] == L'1', std::stoul(argv[4]));
    if (mode == L"lock" && argc == 4) {
        core::FileLock lock(arg_path(argv[2]));
        if (!lock.held()) return 2;
        fs::path marker = arg_path(argv[2]);
        marker += L".locked";
        touch(marker);
        Sleep(std::stoul(argv[3]));
        return 0;
    }
    if (mode == L"trylock" && argc == 3) {
        fs::path lock = arg_path(argv[2]);
        lock += L".lock";
        HANDLE h = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 2;
        OVERLAPPED at{};
        const bool got = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
        CloseHandle(h);
        return got ? 1 : 0;
    }
    if (mode == L"sleeper" && argc == 5) return sleeper(arg_path(argv[2]), argv[3], std::stoi(argv[4]));
    if (mode == L"env" && argc == 4) {
        const wchar_t* v = _wgetenv(argv[2]);
        return v && std::wstring(v) == argv[3] ? 0 : 1;
    }
    if (mode == L"exit" && argc == 3) return std::stoi(argv[2]);
    if (mode == L"send") {
        for (int i = 2; i < argc; ++i) {
            // Scan codes straight from the argument ("3f" for F5): this
            // process knows no key names, only the keys it is told to send.
            const auto scan = static_cast<WORD>(std::wcstoul(argv[i], nullptr, 16));
            for (DWORD up : {DWORD(0), DWORD(KEYEVENTF_KEYUP)}) {
                INPUT in{};
                in.type = INPUT_KEYBOARD;
                in.ki.wScan = scan;
                in.ki.dwFlags = KEYEVENTF_SCANCODE | up;
                if (SendInput(1, &in, sizeof in) != 1) return 2;
            }
        }
        return 0;
    }
    if (mode == L"quit" && argc == 3) {
        static fs::path dir;
        dir = arg_path(argv[2]);
        core::watch_quit_signals([](int signo) {
            touch(dir / (L"quit." + std::to_wstring(signo)));
            std::fflush(nullptr);
            ExitProcess(7);
        });
        touch(dir / L"ready");
        Sleep(INFINITE);
    }
    return 100;
}
