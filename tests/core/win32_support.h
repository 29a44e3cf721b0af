#pragma once
// What the Windows tests share: a scratch folder, and the helper program
// (helper_win32.cpp) run as a second process.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"

namespace win32_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed when it goes.
struct ScratchDir {
    explicit ScratchDir(const std::wstring& name = L"tw-win32") {
        std::random_device rd;
        path = fs::temp_directory_path() / (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                            std::to_wstring(rd()));
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

inline fs::path helper_exe() { return core::executable_path().parent_path() / L"tarnwick_win32_helper.exe"; }

inline std::wstring quote(const std::wstring& s) { return L"\"" + s + L"\""; }

// A running helper; waited for (and ended when still running) when it goes.
class Helper {
public:
    explicit Helper(const std::vector<std::wstring>& args) {
        std::wstring cmd = quote(helper_exe().native());
        for (const auto& a : args) cmd += L" " + quote(a);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(helper_exe().c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                           nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
            pid_ = pi.dwProcessId;
        }
    }
    ~Helper() {
        if (!process_) return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
        CloseHandle(process_);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    // The exit code, or -1 when it did not end within ms.
    int wait(DWORD ms = 20000) const {
        if (!process_ || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Waits until path exists; false after ms.
inline bool wait_for_file(const fs::path& p, int ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        if (fs::exists(p, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace win32_test
