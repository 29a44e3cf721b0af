// The parts of the Windows backend that need no window: how keys are put to
// SendInput, how a command line is quoted, the order of the DPI requests, the
// font folder, and the bounded run of the OCR engine.

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/wide.h"
#include "platform/dpi.h"
#include "platform/fonts.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/dpi_order.h"
#include "platform/win32/key_events.h"
#include "win32_support.h"

namespace fs = std::filesystem;
using win32_test::ScratchDir;

namespace {

TEST(Win32Keys, EveryKeyOfTheTableGoesOutAsItsScanCode) {
    for (const auto& name : platform::known_key_names()) {
        const auto k = platform::find_key(name).value();
        for (bool down : {true, false}) {
            const auto f = platform::win32::key_event_fields(k.scan_code, down);
            EXPECT_EQ(f.scan, k.scan_code & 0xFF) << name;
            EXPECT_TRUE(f.flags & KEYEVENTF_SCANCODE) << name;
            EXPECT_EQ((f.flags & KEYEVENTF_EXTENDEDKEY) != 0, (k.scan_code & 0xFF00) == 0xE000) << name;
            EXPECT_EQ((f.flags & KEYEVENTF_KEYUP) != 0, !down) << name;
            EXPECT_FALSE(f.flags & KEYEVENTF_UNICODE) << name;
        }
    }
    // The right-hand modifiers are extended keys too.
    EXPECT_TRUE(platform::win32::key_event_fields(0xE01D, true).flags & KEYEVENTF_EXTENDEDKEY);
    EXPECT_EQ(platform::win32::key_event_fields(0xE038, true).scan, 0x38);
}

TEST(Win32Process, CommandLinesParseBackToTheSameArguments) {
    const std::vector<std::string> args = {
        "C:\\Program Files\\tarnwick\\tarnwick.exe",
        "plain",
        "two words",
        "",
        "quote\"inside",
        "trailing backslash\\",
        "back\\\\slashes\\\\\"quoted",
        "\\\\server\\share\\",
        "tab\there",
        "ไทย ภาษา",
        "%PATH% & | > <",
    };
    const std::wstring line = platform::win32::command_line(args);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, static_cast<int>(args.size())) << core::from_wide(line);
    for (int i = 0; i < argc; ++i) EXPECT_EQ(core::from_wide(argv[i]), args[static_cast<std::size_t>(i)]) << i;
    LocalFree(argv);
}

TEST(Win32Dpi, RequestsGoFromTheBestToTheLeast) {
    struct Case {
        bool v2, pm, sys;
        platform::DpiAwareness want;
        std::string calls;
    };
    const Case cases[] = {
        {true, true, true, platform::DpiAwareness::PerMonitorV2, "2"},
        {false, true, true, platform::DpiAwareness::PerMonitor, "2p"},
        {false, false, true, platform::DpiAwareness::System, "2ps"},
        {false, false, false, platform::DpiAwareness::Unchanged, "2ps"},
    };
    for (const auto& c : cases) {
        std::string calls;
        platform::win32::DpiSteps steps{[&] { calls += "2"; return c.v2; }, [&] { calls += "p"; return c.pm; },
                                        [&] { calls += "s"; return c.sys; }};
        EXPECT_EQ(platform::win32::set_dpi_awareness_with(steps), c.want) << c.calls;
        EXPECT_EQ(calls, c.calls);
    }
    // A step this Windows lacks counts as refused.
    EXPECT_EQ(platform::win32::set_dpi_awareness_with({nullptr, nullptr, [] { return true; }}),
              platform::DpiAwareness::System);
}

TEST(Win32Dpi, TheProcessBecomesAwareOnce) {
    const auto first = platform::set_dpi_awareness();
    EXPECT_NE(first, platform::DpiAwareness::NotNeeded);
    EXPECT_NE(first, platform::DpiAwareness::Unchanged);
    if (first == platform::DpiAwareness::PerMonitorV2) {
        using Fn = DPI_AWARENESS_CONTEXT(WINAPI*)();
        auto get = reinterpret_cast<Fn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetThreadDpiAwarenessContext")));
        using Same = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
        auto same = reinterpret_cast<Same>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AreDpiAwarenessContextsEqual")));
        if (get && same) {
            EXPECT_TRUE(same(get(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
        }
    }
}

TEST(Win32Fonts, TheSystemFontFolder) {
    ASSERT_EQ(_wgetenv(L"TARNWICK_FONT_DIR"), nullptr);
    const fs::path dir = platform::font_folder();
    EXPECT_TRUE(fs::is_directory(dir)) << core::from_wide(dir.native());
    EXPECT_EQ(core::from_wide(dir.filename().native()).size(), 5u);  // "Fonts", in whatever case
    _wputenv(L"TARNWICK_FONT_DIR=C:\\ฟอนต์");
    EXPECT_EQ(core::from_wide(platform::font_folder().native()), "C:\\ฟอนต์");
    _wputenv(L"TARNWICK_FONT_DIR=");
}

// The pids the sleepers of a run wrote into dir.
std::vector<DWORD> sleeper_pids(const fs::path& dir) {
    std::vector<DWORD> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::wstring name = e.path().filename().native();
        if (name.rfind(L"pid.", 0) == 0) out.push_back(static_cast<DWORD>(std::stoul(name.substr(4))));
    }
    return out;
}

bool process_alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

TEST(Win32Process, BoundedRunEndsTheProgramAndItsChildrenAtTheLimit) {
    ScratchDir d;
    platform::BoundedRun run;
    run.argv = {core::from_wide(win32_test::helper_exe().native()), "sleeper", core::from_wide(d.path.native()),
                "30000", "2"};
    run.limit = std::chrono::milliseconds(1500);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = platform::run_bounded(run);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r.value().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    const auto pids = sleeper_pids(d.path);
    EXPECT_EQ(pids.size(), 3u) << "the sleeper and its two descendants had started";
    for (DWORD pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
}

TEST(Win32Process, BoundedRunGivesTheExitCodeAndTakesTheEnvironment) {
    const std::string helper = core::from_wide(win32_test::helper_exe().native());
    platform::BoundedRun run;
    run.argv = {helper, "exit", "3"};
    auto r = platform::run_bounded(run);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r.value().timed_out);
    EXPECT_EQ(r.value().exit_code, 3);
    run.argv = {helper, "env", "OMP_THREAD_LIMIT", "1"};
    run.env = {{"OMP_THREAD_LIMIT", "1"}};
    EXPECT_EQ(platform::run_bounded(run).value().exit_code, 0);
    run.argv = {"no-such-program-on-path"};
    EXPECT_FALSE(platform::run_bounded(run));
    EXPECT_FALSE(platform::run_bounded(platform::BoundedRun{}));
}

TEST(Win32Process, BoundedRunStartsInTheFolderGiven) {
    ScratchDir d;
    const fs::path dir = d.path / fs::path(core::to_wide("งาน อ่าน"));
    fs::create_directories(dir);
    platform::BoundedRun run;
    // The sleeper writes its pid into ".", which is the folder given.
    run.argv = {core::from_wide(win32_test::helper_exe().native()), "sleeper", ".", "10", "0"};
    run.working_dir = dir;
    auto r = platform::run_bounded(run);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(Win32Process, DetachedChildrenStartFromAnArgumentVector) {
    ScratchDir d;
    const std::string helper = core::from_wide(win32_test::helper_exe().native());
    // The sleeper writes its pid into the folder given, a Thai one here.
    const fs::path dir = d.path / fs::path(core::to_wide("โฟลเดอร์ แปลก 'ก'"));
    fs::create_directories(dir);
    auto pid = platform::spawn_detached({helper, "sleeper", core::from_wide(dir.native()), "10", "0"}, d.path);
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(win32_test::wait_for_file(dir / (L"pid." + std::to_wstring(pid.value()))));
    auto missing = platform::spawn_detached({core::from_wide((d.path / L"no-such.exe").native())});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no-such.exe"), std::string::npos) << missing.error();
    EXPECT_FALSE(platform::spawn_detached({"no-such-program-on-path"}));
    EXPECT_FALSE(platform::spawn_detached({}));

    auto cmd = platform::own_command_line();
    ASSERT_TRUE(cmd) << cmd.error();
    EXPECT_TRUE(fs::path(core::to_wide(cmd.value()[0])).is_absolute());
    EXPECT_EQ(cmd.value().size(), static_cast<std::size_t>(::testing::internal::GetArgvs().size()));
}

TEST(Win32Process, ScriptsRunDetachedInTheCommandShell) {
    ScratchDir d;
    // Blanks, parentheses, an ampersand and Thai letters in the script's
    // folder: the path reaches cmd whole between its two pairs of quotes.
    const fs::path dir = d.path / fs::path(core::to_wide("อัปเดต (x86) & co"));
    fs::create_directories(dir);
    const fs::path script = dir / L"run me.bat";
    // The script's own text stays ASCII: the letters of its folder come back
    // through %~dp0, which cmd takes from the path it was given; the file
    // named without a folder shows where the shell started.
    const std::string text = "@echo off\r\nif exist \"run me.bat\" echo here> \"%~dp0marker.txt\"\r\n";
    ASSERT_TRUE(core::atomic_write(script, text));
    auto pid = platform::start_detached_script(script);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_GT(pid.value(), 0);
    ASSERT_TRUE(win32_test::wait_for_file(dir / L"marker.txt"));
    for (int i = 0; i < 100 && !platform::process_gone(pid.value()); ++i) Sleep(50);
    EXPECT_TRUE(platform::process_gone(pid.value())) << "the shell ends with its script";
    // The shell starts in the script's folder, holding no other one open.
    auto mark = core::read_file(dir / L"marker.txt");
    ASSERT_TRUE(mark) << mark.error();
    EXPECT_EQ(mark.value(), "here\r\n");

    struct Refused {
        fs::path path;
        const char* why;
    };
    const Refused refused[] = {
        {dir / L"missing.bat", "no such file"},
        {fs::path(L"run me.bat"), "not a full path"},
        {dir / L"100%.bat", "percent"},
        {dir / L"a\"b.bat", "quote"},
    };
    for (const auto& r : refused) {
        auto got = platform::start_detached_script(r.path);
        ASSERT_FALSE(got) << core::path_to_utf8(r.path);
        EXPECT_NE(got.error().find(r.why), std::string::npos) << got.error();
        EXPECT_NE(got.error().find("cannot start the script"), std::string::npos) << got.error();
    }
}

}  // namespace
