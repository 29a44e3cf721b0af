// The parts of the platform layer that need no display: key names, the
// layout-group parser, process start and the reactions to a missing display.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/clock.h"
#include "platform/capture.h"
#include "platform/dpi.h"
#include "platform/hotkeys.h"
#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"
#include "platform/keys.h"
#include "platform/monitors.h"
#include "platform/process.h"
#include "platform/window.h"
#include "portable.h"
#include "platform/x11/x11_util.h"

namespace fs = std::filesystem;
using platform::Region;

namespace {

TEST(KeyNames, NamesMapToFixedPhysicalKeycodes) {
    // X keycode = PC scan code + 8 (the extended keys use their evdev codes).
    const std::pair<const char*, int> table[] = {
        {"a", 38},   {"A", 38},    {"e", 26},      {"z", 52},     {"q", 24},     {"1", 10},
        {"0", 19},   {"esc", 9},   {"Escape", 9},  {"shift", 50}, {"/", 61},     {"f1", 67},
        {"f5", 71},  {"F9", 75},   {"f10", 76},    {"f11", 95},   {"f12", 96},   {"enter", 36},
        {"return", 36}, {"space", 65}, {"backspace", 22}, {"ctrl", 37}, {"alt", 64}, {"up", 111},
        {"left", 113}, {"right", 114}, {"down", 116},
    };
    for (const auto& [name, kc] : table) {
        auto k = platform::find_key(name);
        ASSERT_TRUE(k) << name;
        EXPECT_EQ(platform::x11::keycode_for_scan(k->scan_code), kc) << name;
    }
    EXPECT_EQ(platform::x11::keycode_for_scan(platform::find_key("shift")->alt_scan_code), 62);
    EXPECT_EQ(platform::x11::keycode_for_scan(platform::find_key("ctrl")->alt_scan_code), 105);
    // Every canonical name is found again and no two share a key.
    auto names = platform::known_key_names();
    std::set<int> codes;
    for (const auto& n : names) {
        auto k = platform::find_key(n);
        ASSERT_TRUE(k) << n;
        EXPECT_EQ(k->name, n);
        EXPECT_TRUE(codes.insert(k->scan_code).second) << n;
    }
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(platform::find_key(std::string(1, c)));
}

TEST(KeyNames, UnknownNamesAndBadCombosAreErrors) {
    for (const char* bad : {"", " ", "f13", "f0", "aa", "ctrl ", "?", "shift+", "ä"}) {
        auto r = platform::lookup_key(bad);
        EXPECT_FALSE(r) << bad;
        EXPECT_NE(r.error().find("unknown key name"), std::string::npos);
    }
    auto c = platform::parse_combo("Ctrl+Shift+F5");
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c.value().modifiers.size(), 2u);
    EXPECT_EQ(c.value().modifiers[0].name, "ctrl");
    EXPECT_EQ(c.value().modifiers[1].name, "shift");
    EXPECT_EQ(c.value().key.name, "f5");
    for (const char* bad : {"", "+", "f5+", "+f5", "ctrl++f5", "ctrl+bogus"}) EXPECT_FALSE(platform::parse_combo(bad)) << bad;
}

TEST(KeyboardLayout, UsGroupIsFoundInTheSymbolsName) {
    const std::pair<const char*, std::optional<int>> table[] = {
        {"pc+th+us:2+inet(evdev)", 1},
        {"pc+us+th:2+inet(evdev)", 0},
        {"pc+th+ru:2+us:3+inet(evdev)+group(alt_shift_toggle)", 2},
        {"pc+us(intl)+th:2+us:3+inet(evdev)", 2},  // the plain layout wins over a variant
        {"pc+us(intl)+th:2", 0},
        {"pc+th+inet(evdev)", std::nullopt},
        {"pc+usx+th:2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [symbols, group] : table)
        EXPECT_EQ(platform::x11::us_group_from_symbols(symbols), group) << symbols;
}

// Each case below runs with DISPLAY unset and with DISPLAY naming a server
// that does not exist: every service answers with an error, none crashes.
class MissingDisplay : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (const char* d = std::getenv("DISPLAY")) saved_ = d;
        if (*GetParam())
            setenv("DISPLAY", GetParam(), 1);
        else
            unsetenv("DISPLAY");
    }
    void TearDown() override {
        if (saved_)
            setenv("DISPLAY", saved_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    std::optional<std::string> saved_;
};

TEST_P(MissingDisplay, EveryServiceReportsAnError) {
    std::vector<std::string> errors;
    auto g = platform::open_screen_grabber();
    EXPECT_FALSE(g);
    errors.push_back(g.error());
    auto m = platform::list_monitors();
    EXPECT_FALSE(m);
    errors.push_back(m.error());
    auto k = platform::open_key_injector();
    EXPECT_FALSE(k);
    errors.push_back(k.error());
    auto h = platform::open_hotkey_hook();
    EXPECT_FALSE(h);
    errors.push_back(h.error());
    auto l = platform::switch_to_us_layout();
    EXPECT_FALSE(l);
    errors.push_back(l.error());
    auto c = platform::set_click_through(0x400001, true);
    EXPECT_FALSE(c);
    errors.push_back(c.error());
    auto w = platform::move_resize_window(0x400001, {0, 0, 10, 10});
    EXPECT_FALSE(w);
    errors.push_back(w.error());
    for (const auto& e : errors) EXPECT_NE(e.find("display"), std::string::npos) << e;
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingDisplay, ::testing::Values("", ":4093"),
                         [](const auto& info) { return std::string(*info.param ? "NoServer" : "Unset"); });

TEST(Dpi, X11NeedsNothing) { EXPECT_EQ(platform::set_dpi_awareness(), platform::DpiAwareness::NotNeeded); }

// A temporary folder, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "tarnwick-platform-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

bool wait_for_file(const fs::path& p, double secs = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Process, ArgumentsReachTheChildAsTheyStandWithoutAShell) {
    TempDir dir;
    // Arguments that a shell would expand or split stay exactly as given.
    const std::string odd = "$(touch pwned) ; `x` * 'q' \"b\"";
    auto pid = platform::spawn_detached({"/usr/bin/touch", odd, "second file"}, dir.path);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_GT(pid.value(), 0);
    ASSERT_TRUE(wait_for_file(dir.path / "second file"));
    EXPECT_TRUE(fs::exists(dir.path / odd));
    EXPECT_FALSE(fs::exists(dir.path / "pwned"));
    // A bare name is looked up on PATH.
    ASSERT_TRUE(platform::spawn_detached({"touch", "third"}, dir.path));
    EXPECT_TRUE(wait_for_file(dir.path / "third"));
}

TEST(Process, ChildKeepsNoneOfTheProgramsDescriptors) {
    TempDir dir;
    // The child lists its open descriptors; only 0, 1 and 2 may be there.
    std::ofstream keep(dir.path / "held-open");
    auto pid = platform::spawn_detached(
        {"/bin/sh", "-c", "ls /proc/self/fd > fds.tmp; mv fds.tmp fds"}, dir.path);
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(wait_for_file(dir.path / "fds"));
    std::ifstream in(dir.path / "fds");
    std::set<std::string> fds;
    for (std::string s; in >> s;) fds.insert(s);
    // ls itself holds one more for reading the folder.
    EXPECT_LE(fds.size(), 4u);
    for (const char* fd : {"0", "1", "2"}) EXPECT_TRUE(fds.count(fd)) << fd;
}

TEST(Process, FailuresToStartAreReported) {
    TempDir dir;
    EXPECT_FALSE(platform::spawn_detached({}));
    EXPECT_FALSE(platform::spawn_detached({""}));
    auto missing = platform::spawn_detached({(dir.path / "no-such-program").string()});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no-such-program"), std::string::npos) << missing.error();
    EXPECT_FALSE(platform::spawn_detached({"no-such-program-on-path"}));
    std::ofstream(dir.path / "not-executable") << "data";
    EXPECT_FALSE(platform::spawn_detached({(dir.path / "not-executable").string()}));
    auto bad_dir = platform::spawn_detached({"/usr/bin/true"}, dir.path / "missing");
    ASSERT_FALSE(bad_dir);
    EXPECT_NE(bad_dir.error().find("missing"), std::string::npos) << bad_dir.error();
}

TEST(Process, OwnCommandLineIsTheExecutableAndItsArguments) {
    auto cmd = platform::own_command_line();
    ASSERT_TRUE(cmd) << cmd.error();
    ASSERT_FALSE(cmd.value().empty());
    EXPECT_TRUE(fs::path(cmd.value()[0]).is_absolute());
    EXPECT_EQ(fs::path(cmd.value()[0]).filename(), "platform_unit_test");
    // gtest may be run with filter flags; whatever they are, they come next.
    EXPECT_EQ(cmd.value().size(), static_cast<std::size_t>(::testing::internal::GetArgvs().size()));
}

bool process_gone(pid_t pid) {
    // Ended, or ended and not yet reaped by its new parent.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(Process, BoundedRunEndsTheProgramAndItsChildrenAtTheLimit) {
    TempDir dir;
    platform::BoundedRun run;
    run.argv = {"/bin/sh", "-c", "sleep 30 & echo $! > " + (dir.path / "child").string() + "; sleep 30"};
    run.limit = std::chrono::milliseconds(300);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = platform::run_bounded(run);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r.value().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_TRUE(wait_for_file(dir.path / "child"));
    pid_t child = 0;
    std::ifstream(dir.path / "child") >> child;
    ASSERT_GT(child, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = process_gone(child);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the child outlived the limit";
}

TEST(Process, BoundedRunGivesTheExitStatusAndTakesTheEnvironment) {
    platform::BoundedRun run;
    run.argv = {"sh", "-c", "exit $TW_CODE"};
    run.env = {{"TW_CODE", "3"}};
    auto r = platform::run_bounded(run);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r.value().timed_out);
    EXPECT_EQ(r.value().exit_code, 3);
    run.argv = {"no-such-program-on-path"};
    EXPECT_FALSE(platform::run_bounded(run));
    EXPECT_FALSE(platform::run_bounded(platform::BoundedRun{}));
}

TEST(Process, BoundedRunStartsInTheFolderGiven) {
    const auto dir = test_support::make_temp_dir("tarnwick-run-ทดสอบ-");
    std::ofstream(dir / "marker") << "here";
    platform::BoundedRun run;
    run.argv = {"sh", "-c", "test -f marker"};
    run.working_dir = dir;
    auto r = platform::run_bounded(run);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().exit_code, 0);
}

}  // namespace
