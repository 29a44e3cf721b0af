#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "updater/names.h"
#include "updater/swap_script.h"

namespace {

namespace fs = std::filesystem;
using updater::detail::swap_script_text;
using updater::detail::SwapScriptPaths;

SwapScriptPaths thai_paths() {
    SwapScriptPaths p;
    p.staging = "C:\\Users\\สมชาย\\AppData\\Local\\Temp\\quorvane_upd_a1B2c3\\staging";
    p.app_dir = "D:\\เกม\\Tarnwick (ใหม่)";
    p.tmp = "C:\\Users\\สมชาย\\AppData\\Local\\Temp\\quorvane_upd_a1B2c3";
    p.executable = "D:\\เกม\\Tarnwick (ใหม่)\\tarnwick.exe";
    return p;
}

TEST(SwapScript, IsTheFixedBatchFileInUtf8WithCrLf) {
    SwapScriptPaths p = thai_paths();
    p.deletions = {"old/ตัวเก่า.dll", "legacy.exe"};
    auto text = swap_script_text(p);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(),
              "@echo off\r\n"
              "chcp 65001 >nul\r\n"
              "timeout /t 2 /nobreak >nul\r\n"
              "xcopy \"C:\\Users\\สมชาย\\AppData\\Local\\Temp\\quorvane_upd_a1B2c3\\staging\\*\" "
              "\"D:\\เกม\\Tarnwick (ใหม่)\\\" /e /y /i >nul\r\n"
              "if errorlevel 1 goto copy_failed\r\n"
              "del /f /q \"D:\\เกม\\Tarnwick (ใหม่)\\old\\ตัวเก่า.dll\" >nul 2>&1\r\n"
              "del /f /q \"D:\\เกม\\Tarnwick (ใหม่)\\legacy.exe\" >nul 2>&1\r\n"
              "rmdir /s /q \"C:\\Users\\สมชาย\\AppData\\Local\\Temp\\quorvane_upd_a1B2c3\" >nul 2>&1\r\n"
              "goto relaunch\r\n"
              ":copy_failed\r\n"
              "set \"TARNWICK_UPDATE_NOTES=the new files could not be copied into the program folder (xcopy exit "
              "%errorlevel%); nothing was deleted and the new files stay in "
              "C:\\Users\\สมชาย\\AppData\\Local\\Temp\\quorvane_upd_a1B2c3\\staging\"\r\n"
              ":relaunch\r\n"
              "start \"\" \"D:\\เกม\\Tarnwick (ใหม่)\\tarnwick.exe\"\r\n"
              "del \"%~f0\"\r\n");
    EXPECT_FALSE(text.value().starts_with("\xEF\xBB\xBF"));
}

TEST(SwapScript, FoldersWithoutDeletionsOrWithTrailingSeparators) {
    SwapScriptPaths p;
    p.staging = "C:/T/quorvane_upd_x/staging/";
    p.app_dir = "C:\\";
    p.tmp = "C:\\T\\quorvane_upd_x\\\\";
    p.executable = "C:\\tarnwick.exe";
    auto text = swap_script_text(p);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(),
              "@echo off\r\nchcp 65001 >nul\r\ntimeout /t 2 /nobreak >nul\r\n"
              "xcopy \"C:\\T\\quorvane_upd_x\\staging\\*\" \"C:\\\" /e /y /i >nul\r\n"
              "if errorlevel 1 goto copy_failed\r\n"
              "rmdir /s /q \"C:\\T\\quorvane_upd_x\" >nul 2>&1\r\n"
              "goto relaunch\r\n:copy_failed\r\n"
              "set \"TARNWICK_UPDATE_NOTES=the new files could not be copied into the program folder (xcopy exit "
              "%errorlevel%); nothing was deleted and the new files stay in C:\\T\\quorvane_upd_x\\staging\"\r\n"
              ":relaunch\r\n"
              "start \"\" \"C:\\tarnwick.exe\"\r\ndel \"%~f0\"\r\n");
}

// Each character the shell reads as part of a command, in each path of the
// script, refuses the whole apply with one message naming the path.
TEST(SwapScript, RefusesPathsTheShellWouldReadAsCommands) {
    const std::string specials = "%^&|<>\"!";
    for (char c : specials) {
        for (int which = 0; which < 5; ++which) {
            SwapScriptPaths p = thai_paths();
            std::string bad = std::string("x") + c + "y";
            switch (which) {
                case 0:
                    p.staging += "\\" + bad;
                    break;
                case 1:
                    p.app_dir = "D:\\" + bad;
                    break;
                case 2:
                    p.tmp = "C:\\" + bad;
                    break;
                case 3:
                    p.executable = "D:\\" + bad + ".exe";
                    break;
                case 4:
                    p.deletions = {"ok.dll", bad + ".dll"};
                    break;
            }
            auto text = swap_script_text(p);
            ASSERT_FALSE(text.ok()) << c << " in path " << which;
            EXPECT_TRUE(text.error().starts_with(updater::detail::UNSAFE_SCRIPT_PATH)) << text.error();
            EXPECT_NE(text.error().find(bad), std::string::npos) << text.error();
        }
    }
    SwapScriptPaths broken = thai_paths();
    broken.app_dir += "\r\ndel C:\\x";
    EXPECT_FALSE(swap_script_text(broken).ok());
    SwapScriptPaths empty = thai_paths();
    empty.executable.clear();
    EXPECT_FALSE(swap_script_text(empty).ok());
}

TEST(WindowsNames, DevicesStreamsAndTrailingDotsInAnyCase) {
    struct Case {
        const char* part;
        bool unsafe;
    };
    const Case cases[] = {
        {"CON", true},      {"con", true},      {"Nul.txt", true}, {"aux.tar.gz", true}, {"PRN", true},
        {"com1", true},     {"COM9.dll", true}, {"lpt1", true},    {"Lpt5.x", true},     {"con .txt", true},
        {"a:b", true},      {"x.", true},       {"x ", true},      {"...", true},        {"console", false},
        {"com10", false},   {"com0", false},    {"lpt", false},    {"nul_x.dll", false}, {"xcon", false},
        {".hidden", false}, {"ไฟล์.dll", false}, {".", false},      {"..", false},        {"", false},
        {"a b.dll", false}, {"CLOCK$", false},
    };
    for (const auto& c : cases) EXPECT_EQ(updater::detail::windows_unsafe_part(c.part), c.unsafe) << c.part;

    EXPECT_TRUE(updater::detail::has_drive_or_share_prefix("C:x"));
    EXPECT_TRUE(updater::detail::has_drive_or_share_prefix("z:\\x"));
    EXPECT_TRUE(updater::detail::has_drive_or_share_prefix("\\\\srv\\x"));
    EXPECT_TRUE(updater::detail::has_drive_or_share_prefix("/\\srv"));
    EXPECT_FALSE(updater::detail::has_drive_or_share_prefix("\\x"));
    EXPECT_FALSE(updater::detail::has_drive_or_share_prefix("1:x"));
    EXPECT_FALSE(updater::detail::has_drive_or_share_prefix("ก:x"));
}

TEST(DropUserData, TakesTheUsersFilesOutOfTheStagingFolder) {
    fs::path staging =
        fs::temp_directory_path() / ("swap_script_test_" + std::to_string(std::random_device{}()));
    fs::remove_all(staging);
    auto put = [&](const std::string& rel) {
        fs::path p = staging / fs::path(std::u8string(rel.begin(), rel.end()));
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    for (const char* f : {"tarnwick.exe", "Settings.json", "glyph_templates.npz", "fails/a.png",
                          "Letters/b/c.png", "lib/settings.json", "ไทย/latency.txt", "latency.txt"})
        put(f);
    auto dropped = updater::detail::drop_user_data(staging);
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    EXPECT_EQ(dropped.value(), (std::vector<std::string>{"Letters", "Settings.json", "fails",
                                                         "glyph_templates.npz", "latency.txt"}));
    EXPECT_TRUE(fs::exists(staging / "tarnwick.exe"));
    EXPECT_TRUE(fs::exists(staging / "lib" / "settings.json"));
    EXPECT_TRUE(fs::exists(staging / fs::path(u8"ไทย/latency.txt")));
    EXPECT_FALSE(fs::exists(staging / "fails"));
    EXPECT_FALSE(fs::exists(staging / "Letters"));
    fs::remove_all(staging);
}

}  // namespace
