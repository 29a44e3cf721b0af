#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <cwctype>
#include <memory>
#include <mutex>
#include <set>

#include "core/args.h"
#include "core/wide.h"
#include "platform/win32/command_line.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace win32 {

std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is
        // doubled and the quote escaped.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring out;
    for (const auto& a : argv) {
        if (!out.empty()) out += L' ';
        out += quote_argument(core::to_wide(a));
    }
    return out;
}

}  // namespace win32

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

bool is_file(const fs::path& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program file of argv[0]: a name without a folder is looked up on PATH
// (".exe" added when it has no extension), never in the current folder; a
// relative path is taken from the child's folder.
core::Result<fs::path> program_path(const std::string& name, const fs::path& working_dir) {
    fs::path p(core::to_wide(name));
    if (name.find_first_of("/\\") != std::string::npos || p.has_root_name()) {
        if (p.is_relative()) {
            std::error_code ec;
            p = working_dir.empty() ? fs::absolute(p, ec) : working_dir / p;
        }
        if (!is_file(p)) return core::fail("cannot start " + quoted(name) + ": no such program");
        return p;
    }
    const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(n, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        fs::path dir(path.substr(start, end - start));
        start = end + 1;
        if (dir.empty() || dir.is_relative()) continue;
        for (const wchar_t* ext : {L"", L".exe"}) {
            if (!*ext && !p.has_extension()) continue;
            fs::path candidate = dir / p;
            candidate += ext;
            if (is_file(candidate)) return candidate;
        }
    }
    return core::fail("cannot start " + quoted(name) + ": not found on PATH");
}

// This program's environment with the given variables set, as a block for
// CreateProcessW: "NAME=value" entries, each ended by a NUL, and a final NUL.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::wstring> names;
    for (const auto& [name, value] : set) names.push_back(core::to_wide(name) + L"=");
    auto same_name = [&](const std::wstring& entry) {
        for (const auto& n : names) {
            if (entry.size() < n.size()) continue;
            bool eq = true;
            for (std::size_t i = 0; i < n.size() && eq; ++i) eq = std::towupper(entry[i]) == std::towupper(n[i]);
            if (eq) return true;
        }
        return false;
    };
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
            std::wstring entry(e);
            if (same_name(entry)) continue;
            block += entry;
            block += L'\0';
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [name, value] : set) {
        block += core::to_wide(name) + L"=" + core::to_wide(value);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The jobs of the bounded runs under way, where end_bounded_runs() finds them.
std::mutex g_jobs_m;
std::set<HANDLE> g_jobs;
bool g_ending = false;

class ListedJob {
public:
    explicit ListedJob(HANDLE job) : job_(job) {
        std::lock_guard lock(g_jobs_m);
        g_jobs.insert(job_);
        if (g_ending) TerminateJobObject(job_, 1);
    }
    ~ListedJob() {
        std::lock_guard lock(g_jobs_m);
        g_jobs.erase(job_);
    }
    ListedJob(const ListedJob&) = delete;
    ListedJob& operator=(const ListedJob&) = delete;

private:
    HANDLE job_;
};

}  // namespace

void end_bounded_runs() noexcept {
    try {
        std::lock_guard lock(g_jobs_m);
        g_ending = true;
        for (HANDLE job : g_jobs) TerminateJobObject(job, 1);
    } catch (...) {
        // A lock that cannot be taken leaves nothing better to do this late.
    }
}

core::Result<int> spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& working_dir) {
    if (argv.empty() || argv[0].empty()) return core::fail("cannot start a process: no program given");
    auto exe = program_path(argv[0], working_dir);
    if (!exe) return core::fail(exe.error());
    std::wstring cmd = win32::command_line(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const wchar_t* dir = working_dir.empty() ? nullptr : working_dir.c_str();
    // No console, a process group of its own, and out of any job this
    // program runs in, so the child outlives it; where the job allows no
    // breaking away the child starts inside it.
    DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    BOOL ok = CreateProcessW(exe.value().c_str(), cmd.data(), nullptr, nullptr, FALSE,
                             flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, dir, &si, &pi);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(exe.value().c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, dir, &si, &pi);
    if (!ok) {
        std::string where = working_dir.empty() ? "" : " in " + quoted(core::from_wide(working_dir.native()));
        return core::fail(win32::last_error("cannot start " + quoted(argv[0]) + where));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(pi.dwProcessId);
}

core::Result<int> start_detached_script(const std::filesystem::path& script) {
    const std::string name = core::from_wide(script.native());
    if (!script.is_absolute()) return core::fail("cannot start the script " + quoted(name) + ": not a full path");
    // The path goes between quotes on cmd's own command line, where a quote
    // would end it and a percent sign would be expanded.
    for (wchar_t c : script.native())
        if (c == L'"' || c == L'%' || c < 0x20)
            return core::fail("cannot start the script " + quoted(name) + ": the path holds a quote, a percent "
                              "sign or a control character");
    if (!is_file(script)) return core::fail("cannot start the script " + quoted(name) + ": no such file");
    // The system's own shell, never one found in the current folder or on PATH.
    std::wstring system(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (n == 0 || n >= system.size()) return core::fail(win32::last_error("cannot find the command shell"));
    system.resize(n);
    const fs::path shell = fs::path(system) / L"cmd.exe";
    // cmd takes what follows /c as one command: it drops the outer pair of
    // quotes and keeps the inner pair around the path.
    std::wstring cmd = L"\"" + shell.native() + L"\" /c \"\"" + script.native() + L"\"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // It starts in the script's folder, so it holds no other folder open
    // (the program's own is replaced while it runs).
    const fs::path dir = script.parent_path();
    const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    BOOL ok = CreateProcessW(shell.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                             nullptr, dir.c_str(), &si, &pi);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(shell.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, dir.c_str(), &si, &pi);
    if (!ok) return core::fail(win32::last_error("cannot start the command shell for the script " + quoted(name)));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(pi.dwProcessId);
}

core::Result<std::vector<std::string>> own_command_line() {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return core::fail(win32::last_error("cannot find this program's executable"));
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    std::vector<std::string> out{core::from_wide(exe)};
    for (auto& a : core::program_args(0, nullptr)) out.push_back(std::move(a));
    return out;
}

core::Result<RunOutcome> run_bounded(const BoundedRun& run) {
    const auto& argv = run.argv;
    if (argv.empty() || argv[0].empty()) return core::fail("cannot start a process: no program given");
    auto exe = program_path(argv[0], {});
    if (!exe) return core::fail(exe.error());

    // A job that ends every process in it when its last handle closes: at
    // the limit, and after the program ended by itself, nothing it started
    // stays behind.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.get()) return core::fail(win32::last_error("cannot start " + quoted(argv[0])));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return core::fail(win32::last_error("cannot start " + quoted(argv[0])));

    // The null device for the standard handles, and only it inherited.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
    Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr));
    if (null_in.get() == INVALID_HANDLE_VALUE || null_out.get() == INVALID_HANDLE_VALUE)
        return core::fail(win32::last_error("cannot start " + quoted(argv[0]) + ": no null device"));
    HANDLE handles[2] = {null_in.get(), null_out.get()};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::unique_ptr<char[]> attr_mem(new char[size]);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_mem.get());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size))
        return core::fail(win32::last_error("cannot start " + quoted(argv[0])));
    std::unique_ptr<void, void (*)(void*)> attrs_done(
        attrs, [](void* a) { DeleteProcThreadAttributeList(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(a)); });
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = null_out.get();
    si.StartupInfo.hStdError = null_out.get();
    si.lpAttributeList = attrs;
    std::wstring cmd = win32::command_line(argv);
    std::wstring env = environment_block(run.env);
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so not even its first child escapes.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!CreateProcessW(exe.value().c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        run.working_dir.empty() ? nullptr : run.working_dir.c_str(), &si.StartupInfo, &pi))
        return core::fail(win32::last_error("cannot start " + quoted(argv[0])));
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        std::string msg = win32::last_error("cannot start " + quoted(argv[0]) + ": cannot bound it");
        TerminateProcess(process.get(), 1);
        return core::fail(msg);
    }
    ListedJob listed(job.get());
    ResumeThread(thread.get());

    RunOutcome out;
    const auto ms = run.limit.count() < 0 ? 0 : run.limit.count();
    const DWORD wait = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    if (WaitForSingleObject(process.get(), wait) == WAIT_TIMEOUT) {
        out.timed_out = true;
        TerminateJobObject(job.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(process.get(), &code)) out.exit_code = static_cast<int>(code);
        // Ended by end_bounded_runs(), not by itself.
        std::lock_guard lock(g_jobs_m);
        if (g_ending) out.timed_out = true;
    }
    // What it started and left behind goes with it.
    TerminateJobObject(job.get(), 1);
    return out;
}

bool process_gone(long pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has that id
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return ended;
}

}  // namespace platform
