#include <windows.h>

#include <stdexcept>
#include <string_view>

#include "child.h"
#include "core/files.h"
#include "core/wide.h"
#include "platform/win32/command_line.h"

namespace test_support {

double mono_now() {
    static const double per_sec = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / per_sec;
}

std::filesystem::path own_folder() {
    return core::executable_path().parent_path();
}

std::filesystem::path build_program(const std::string& name) {
    return own_folder() / (name + ".exe");
}

std::filesystem::path debian_share() {
    return L"Z:\\usr\\share";
}

namespace {

HANDLE open_output(const std::filesystem::path& p) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An environment block of ours, without TARNWICK_..., with add after it.
std::wstring environment(const std::vector<std::string>& add) {
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += wcslen(e) + 1)
            if (std::wstring_view(e).rfind(L"TARNWICK_", 0) != 0)
                block.append(e).push_back(L'\0');
        FreeEnvironmentStringsW(env);
    }
    for (const auto& a : add) block.append(core::to_wide(a)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

BOOL CALLBACK close_window(HWND w, LPARAM pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == static_cast<DWORD>(pid))
        PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& out,
                           const std::filesystem::path& err) {
    std::vector<std::string> argv{core::path_to_utf8(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring cmd = platform::win32::command_line(argv);
    std::wstring block = environment(env);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE o = out.empty() ? INVALID_HANDLE_VALUE : open_output(out);
    HANDLE e = err.empty() ? INVALID_HANDLE_VALUE : open_output(err);
    if (o != INVALID_HANDLE_VALUE || e != INVALID_HANDLE_VALUE) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = o != INVALID_HANDLE_VALUE ? o : GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = e != INVALID_HANDLE_VALUE ? e : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
    if (o != INVALID_HANDLE_VALUE)
        CloseHandle(o);
    if (e != INVALID_HANDLE_VALUE)
        CloseHandle(e);
    if (!ok)
        throw std::runtime_error("cannot start " + core::path_to_utf8(program));
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = static_cast<long>(pi.dwProcessId);
}

ChildProcess::~ChildProcess() {
    kill();
}

void ChildProcess::kill() {
    if (!handle_)
        return;
    TerminateProcess(handle_, 137);
    WaitForSingleObject(handle_, 10000);
    CloseHandle(handle_);
    handle_ = nullptr;
    pid_ = -1;
}

bool ChildProcess::running() {
    return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

std::optional<int> ChildProcess::wait_exit(double secs) {
    if (!handle_)
        return std::nullopt;
    if (WaitForSingleObject(handle_, static_cast<DWORD>(secs * 1000)) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    CloseHandle(handle_);
    handle_ = nullptr;
    pid_ = -1;
    return static_cast<int>(code);
}

void ChildProcess::end(double secs) {
    if (!handle_)
        return;
    EnumWindows(close_window, static_cast<LPARAM>(pid_));
    if (!wait_exit(secs))
        kill();
}

bool user_keys(const std::vector<std::string>& xdotool_args) {
    // Wine starts a Linux program by its path as it starts its own.
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), xdotool_args.begin(), xdotool_args.end());
    std::wstring cmd = platform::win32::command_line(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\usr\\bin\\xdotool", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool window_shown(const std::string& title, double secs) {
    const std::wstring t = core::to_wide(title);
    const double until = mono_now() + secs;
    do {
        if (HWND w = FindWindowW(nullptr, t.c_str()); w && IsWindowVisible(w))
            return true;
        Sleep(100);
    } while (mono_now() < until);
    return false;
}

}  // namespace test_support
