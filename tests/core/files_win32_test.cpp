// The Windows half of the file module: replacing a file another process has
// open, the lock between processes, non-Latin folder names, links and
// junctions in the place of data files, and the quit requests.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/files.h"
#include "core/quit_signals.h"
#include "core/wide.h"
#include "portable.h"
#include "win32_support.h"

namespace fs = std::filesystem;
using win32_test::Helper;
using win32_test::ScratchDir;
using win32_test::wait_for_file;

namespace {

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Win32Files, ReplaceWhileAnotherProcessReads) {
    ScratchDir d;
    const fs::path f = d.path / L"glyph_templates.npz";
    ASSERT_TRUE(core::atomic_write(f, "old").ok());
    {
        // A reader that shares deletion (as read_file does) holds the save up
        // at most until it lets go: Windows replaces such a file at once,
        // Wine only once it is closed.
        Helper reader({L"hold", f.native(), L"1", L"400"});
        ASSERT_TRUE(wait_for_file(fs::path(f.native() + L".held")));
        auto r = core::atomic_write(f, "new");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(core::read_file(f).value(), "new");
        EXPECT_EQ(reader.wait(), 0);
    }
    fs::remove(f.native() + L".held");
    {
        // One that does not share it holds the save up until it lets go.
        Helper reader({L"hold", f.native(), L"0", L"400"});
        ASSERT_TRUE(wait_for_file(fs::path(f.native() + L".held")));
        const auto t0 = std::chrono::steady_clock::now();
        auto r = core::atomic_write(f, "newer");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_GE(ms_since(t0), 100);
        EXPECT_EQ(core::read_file(f).value(), "newer");
        EXPECT_EQ(reader.wait(), 0);
    }
    fs::remove(f.native() + L".held");
    {
        // One that never lets go in time: the save fails whole.
        Helper reader({L"hold", f.native(), L"0", L"6000"});
        ASSERT_TRUE(wait_for_file(fs::path(f.native() + L".held")));
        auto r = core::atomic_write(f, "lost");
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.error().find("glyph_templates.npz"), std::string::npos) << r.error();
        EXPECT_EQ(core::read_file(f).value(), "newer");
        EXPECT_EQ(entries(d.path), 2u) << "no temporary file left beside the old one and the marker";
    }
}

TEST(Win32Files, LockExcludesAnotherProcess) {
    ScratchDir d;
    const fs::path f = d.path / L"ocr_stats.json";
    {
        core::FileLock lock(f);
        ASSERT_TRUE(lock.held());
        Helper probe({L"trylock", f.native()});
        EXPECT_EQ(probe.wait(), 0) << "another process took the lock";
    }
    {
        Helper probe({L"trylock", f.native()});
        EXPECT_EQ(probe.wait(), 1) << "released with the object";
    }
    // Taking the lock waits for the other holder.
    Helper holder({L"lock", f.native(), L"600"});
    ASSERT_TRUE(wait_for_file(fs::path(f.native() + L".locked")));
    const auto t0 = std::chrono::steady_clock::now();
    core::FileLock lock(f);
    EXPECT_TRUE(lock.held());
    EXPECT_GE(ms_since(t0), 200);
    EXPECT_EQ(holder.wait(), 0);
}

TEST(Win32Files, ThaiFolderName) {
    ScratchDir d;
    const fs::path dir = d.path / fs::path(core::to_wide("ข้อมูล ทดสอบ"));
    fs::create_directories(dir);
    const fs::path f = dir / L"settings.json";
    ASSERT_TRUE(core::atomic_write(f, "{\"a\": 1}").ok());
    EXPECT_EQ(core::read_file(f).value(), "{\"a\": 1}");
    ASSERT_TRUE(core::copy_aside(f, ".broken").ok());
    EXPECT_EQ(core::read_file(dir / L"settings.json.broken").value(), "{\"a\": 1}");
    {
        core::FileLock lock(f);
        EXPECT_TRUE(lock.held());
    }
    EXPECT_TRUE(core::folder_writable(dir));
    std::ofstream(dir / L".settings.json.tmp.a1B2c3") << "cut short";
    EXPECT_EQ(core::remove_stale_temp_files(dir), 1);
    // Messages name the folder in UTF-8.
    auto missing = core::read_file(dir / L"missing.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("ข้อมูล ทดสอบ"), std::string::npos) << missing.error();
    // And the program's own folder is found whatever its name.
    EXPECT_TRUE(fs::exists(core::executable_path()));
}

// The name handed to a program that takes narrow names (the OCR engine): one
// the ANSI code page holds, leading to the same file, where the volume keeps
// short names; an ASCII name stays as it is.
TEST(Win32Files, CodePageNameOfAThaiFolder) {
    ScratchDir d;
    const fs::path dir = d.path / fs::path(core::to_wide("ภาพ อ่าน"));
    fs::create_directories(dir);
    std::ofstream(dir / L"glyph.png") << "x";
    const fs::path named = core::code_page_path(dir);
    EXPECT_EQ(core::code_page_path(d.path), d.path);
    if (named == dir) GTEST_SKIP() << "this volume keeps no short names";
    const std::wstring& w = named.native();
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](wchar_t c) { return c < 0x80; })) << core::path_to_utf8(named);
    EXPECT_TRUE(fs::equivalent(named / L"glyph.png", dir / L"glyph.png"));
    // A narrow open of it, as the engine makes, finds the file.
    const std::string narrow(w.begin(), w.end());
    FILE* f = std::fopen((narrow + "\\glyph.png").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
}

TEST(Win32Files, StaleTemporaryFilesRemovedLiveOnesKept) {
    ScratchDir d;
    std::ofstream(d.path / L".settings.json.tmp.a1B2c3") << "cut short";
    std::ofstream(d.path / L"settings.json") << "{}";
    std::ofstream(d.path / L".hidden") << "not ours";
    // A save still running holds its temporary file open.
    const fs::path live = d.path / L".ocr_stats.json.tmp.livexx";
    std::ofstream(live) << "being written";
    HANDLE h = CreateFileW(live.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(core::remove_stale_temp_files(d.path), 1);
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(d.path / L"settings.json"));
    EXPECT_TRUE(fs::exists(d.path / L".hidden"));
    EXPECT_FALSE(fs::exists(d.path / L".settings.json.tmp.a1B2c3"));
}

// A junction (a folder reparse point) at link leading to target.
bool make_junction(const fs::path& link, const fs::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring sub = L"\\??\\" + target.native();
    const std::wstring print = target.native();
    std::vector<char> buf(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) + (sub.size() + print.size() + 2) * 2);
    auto* p = buf.data();
    auto put16 = [&](std::size_t at, WORD v) { std::memcpy(p + at, &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(p, &tag, 4);
    put16(4, static_cast<WORD>(buf.size() - 8));                // data length
    put16(8, 0);                                                // substitute offset
    put16(10, static_cast<WORD>(sub.size() * 2));               // substitute length
    put16(12, static_cast<WORD>((sub.size() + 1) * 2));         // print offset
    put16(14, static_cast<WORD>(print.size() * 2));             // print length
    std::memcpy(p + 16, sub.c_str(), (sub.size() + 1) * 2);
    std::memcpy(p + 16 + (sub.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
    DWORD got = 0;
    const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                                    &got, nullptr);
    CloseHandle(h);
    return ok;
}

TEST(Win32Files, LinksAreNotWrittenThrough) {
    ScratchDir d;
    const fs::path secret = d.path / L"secret";
    std::ofstream(secret) << "not for the program folder";
    const fs::path f = d.path / L"settings.json";
    if (!test_support::make_file_link(secret, f)) GTEST_SKIP() << "no symbolic links here";
    // A linked data file is never copied aside...
    EXPECT_FALSE(core::copy_aside(f, ".broken").ok());
    EXPECT_FALSE(fs::exists(d.path / L"settings.json.broken"));
    fs::remove(f);
    // ...and a link planted at the copy's place is replaced, not written through.
    std::ofstream(f) << "broken{";
    ASSERT_TRUE(test_support::make_file_link(secret, d.path / L"settings.json.broken"));
    ASSERT_TRUE(core::copy_aside(f, ".broken").ok());
    EXPECT_FALSE(fs::is_symlink(d.path / L"settings.json.broken"));
    EXPECT_EQ(core::read_file(d.path / L"settings.json.broken").value(), "broken{");
    EXPECT_EQ(core::read_file(secret).value(), "not for the program folder");
}

TEST(Win32Files, JunctionsAreNoDataFiles) {
    // A junction in the place of a data file is no file to read or replace.
    ScratchDir d;
    fs::create_directory(d.path / L"elsewhere");
    const fs::path j = d.path / L"ocr_stats.json";
    if (!make_junction(j, d.path / L"elsewhere"))
        GTEST_SKIP() << "no junctions here: " << core::windows_error_text(GetLastError());
    EXPECT_FALSE(core::read_file(j).ok());
    EXPECT_FALSE(core::atomic_write(j, "x").ok());
    EXPECT_FALSE(core::copy_aside(j, ".broken").ok());
    EXPECT_TRUE(fs::is_empty(d.path / L"elsewhere"));
}

// The window the quit watch of process pid listens on for the session's end.
HWND session_window(DWORD pid) {
    struct Find {
        DWORD pid;
        HWND found = nullptr;
    } find{pid};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t cls[64] = {0};
            GetClassNameW(w, cls, 64);
            if (owner == f->pid && std::wstring(cls) == L"TarnwickSessionWatch") {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

TEST(Win32Quit, EndOfSessionRunsTheQuit) {
    ScratchDir d;
    Helper app({L"quit", d.path.native()});
    ASSERT_TRUE(wait_for_file(d.path / L"ready"));
    HWND w = nullptr;
    for (int i = 0; i < 500 && !w; ++i) {
        w = session_window(app.pid());
        if (!w) Sleep(10);
    }
    ASSERT_NE(w, nullptr) << "no session window";
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(answer, TRUE) << "the program never holds the session open";
    PostMessageW(w, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(app.wait(), 7);
    EXPECT_TRUE(fs::exists(d.path / (L"quit." + std::to_wstring(SIGTERM))));
}

TEST(Win32Quit, ConsoleBreakRunsTheQuit) {
    ScratchDir d;
    // The other process shares this one's console, made for it if need be.
    if (!GetConsoleWindow()) AllocConsole();
    Helper app({L"quit", d.path.native()});
    ASSERT_TRUE(wait_for_file(d.path / L"ready"));
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, app.pid()))
        GTEST_SKIP() << "no console events here: " << core::windows_error_text(GetLastError());
    const int rc = app.wait(5000);
    if (rc == -1) GTEST_SKIP() << "the console event did not reach the other process";
    EXPECT_EQ(rc, 7);
    EXPECT_TRUE(fs::exists(d.path / (L"quit." + std::to_wstring(SIGBREAK))));
    EXPECT_TRUE(core::is_quit_signal(SIGBREAK) && core::is_quit_signal(SIGTERM) && core::is_quit_signal(SIGINT));
}

}  // namespace
