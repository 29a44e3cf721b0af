// The parts of the platform layer that need no display: key names, the
// layout-group parser, process start, the reactions to a missing display,
// and the test fakes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/clock.h"
#include "platform/capture.h"
#include "platform/dpi.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_keys.h"
#include "platform/fake/fake_layout.h"
#include "platform/fake/fake_screen.h"
#include "platform/hotkeys.h"
#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"
#include "platform/keys.h"
#include "platform/monitors.h"
#include "platform/process.h"
#include "platform/window.h"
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

TEST(FakeKeys, RecordsKeysWithVirtualTimesAndRejectsUnknownNames) {
    core::VirtualClock clock(100.0);
    platform::fake::FakeKeySink keys(clock);
    ASSERT_TRUE(keys.key_down("E"));
    clock.sleep(0.8);
    ASSERT_TRUE(keys.key_up("e"));
    ASSERT_TRUE(keys.key_down("shift"));
    ASSERT_TRUE(keys.key_down("/"));
    EXPECT_FALSE(keys.key_down("bogus"));
    using E = platform::fake::KeyEvent;
    EXPECT_EQ(keys.events(), (std::vector<E>{{"e", true, 100.0}, {"e", false, 100.8}, {"shift", true, 100.8},
                                             {"/", true, 100.8}}));
    EXPECT_EQ(keys.held(), (std::vector<std::string>{"shift", "/"}));
    keys.set_failure("injection failed");
    auto r = keys.key_up("/");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error(), "injection failed");
    EXPECT_EQ(keys.events().size(), 4u);
}

cv::Mat screen_of(int w, int h, cv::Scalar bgr) { return cv::Mat(h, w, CV_8UC3, bgr); }

TEST(FakeScreen, ReplaysImagesOneGrabEachAndKeepsTheLast) {
    core::VirtualClock clock;
    platform::fake::FakeScreen screen(clock);
    screen.set_monitors({{0, 0, 640, 480, true}});
    screen.replay({screen_of(640, 480, {1, 2, 3}), screen_of(640, 480, {4, 5, 6})});
    auto g = screen.open();
    ASSERT_TRUE(g);
    auto mons = g.value()->monitors();
    ASSERT_TRUE(mons);
    EXPECT_EQ(mons.value(), (std::vector<platform::Monitor>{{0, 0, 640, 480, false}, {0, 0, 640, 480, true}}));
    const Region r{10, 20, 30, 40};
    std::vector<cv::Vec3b> seen;
    for (int i = 0; i < 3; ++i) {
        auto f = g.value()->grab(r);
        ASSERT_TRUE(f) << f.error();
        EXPECT_EQ(f.value().size(), cv::Size(30, 40));
        seen.push_back(f.value().at<cv::Vec3b>(0, 0));
    }
    EXPECT_EQ(seen, (std::vector<cv::Vec3b>{{1, 2, 3}, {4, 5, 6}, {4, 5, 6}}));
    EXPECT_EQ(screen.grabbed(), (std::vector<Region>{r, r, r}));
}

TEST(FakeScreen, DrawsFramesFromTheKeysSentSoFar) {
    core::VirtualClock clock(5.0);
    platform::fake::FakeKeySink keys(clock);
    platform::fake::FakeScreen screen(clock, &keys);
    screen.set_monitors({{0, 0, 100, 100, true}});
    // The screen turns white once "e" has been held for 0.5 s or more.
    screen.draw([](const platform::fake::FrameContext& c) {
        double down_at = -1;
        for (const auto& k : c.keys)
            if (k.key == "e" && k.down) down_at = k.time;
        bool lit = down_at >= 0 && c.time - down_at >= 0.5;
        return screen_of(100, 100, lit ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0));
    });
    auto g = screen.open();
    ASSERT_TRUE(g);
    auto px = [&] { return g.value()->grab(Region{0, 0, 10, 10}).value().at<cv::Vec3b>(5, 5)[0]; };
    EXPECT_EQ(px(), 0);
    ASSERT_TRUE(keys.key_down("e"));
    clock.sleep(0.4);
    EXPECT_EQ(px(), 0);
    clock.sleep(0.1);
    EXPECT_EQ(px(), 255);
}

TEST(FakeScreen, GrabRulesMatchTheRealGrabber) {
    core::VirtualClock clock;
    platform::fake::FakeScreen screen(clock);
    // Two monitors, the left one at negative x: the screen image starts there.
    screen.set_monitors({{-100, 0, 100, 50, false}, {0, 0, 200, 100, true}});
    cv::Mat img = screen_of(300, 100, {9, 9, 9});
    img(cv::Rect(0, 0, 100, 50)).setTo(cv::Scalar(1, 1, 1));  // the left monitor
    screen.replay({img});
    auto g = screen.open();
    ASSERT_TRUE(g);
    auto mons = g.value()->monitors().value();
    EXPECT_EQ(mons[0], (platform::Monitor{-100, 0, 300, 100, false}));
    auto left = g.value()->grab(mons[1]);
    ASSERT_TRUE(left);
    EXPECT_EQ(left.value().at<cv::Vec3b>(10, 10), cv::Vec3b(1, 1, 1));
    auto partly = g.value()->grab(Region{180, 90, 40, 20});
    ASSERT_TRUE(partly);
    EXPECT_EQ(partly.value().size(), cv::Size(40, 20));
    EXPECT_EQ(partly.value().at<cv::Vec3b>(5, 5), cv::Vec3b(9, 9, 9));
    EXPECT_EQ(partly.value().at<cv::Vec3b>(15, 5), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(partly.value().at<cv::Vec3b>(5, 25), cv::Vec3b(0, 0, 0));
    for (const Region& bad : {Region{0, 0, 0, 5}, Region{0, 0, 5, -1}, Region{200, 0, 5, 5}, Region{-110, 0, 5, 5},
                              Region{0, 0, 40000, 10}})
        EXPECT_FALSE(g.value()->grab(bad));
    screen.set_grab_failure("grab failed");
    EXPECT_EQ(g.value()->grab(Region{0, 0, 5, 5}).error(), "grab failed");
    screen.set_open_failure("no screen");
    EXPECT_FALSE(screen.factory()());
    EXPECT_EQ(screen.opened(), 1);
}

TEST(FakeHotkeys, ScriptedPressesAndHeldKeys) {
    platform::fake::FakeHotkeyHook hook;
    int f5 = 0, f9 = 0;
    ASSERT_TRUE(hook.add_hotkey("F5", [&] { ++f5; }));
    ASSERT_TRUE(hook.add_hotkey("f9", [&] { ++f9; }));
    ASSERT_TRUE(hook.add_hotkey("Ctrl+f5", [&] { f5 += 10; }));
    EXPECT_FALSE(hook.add_hotkey("bogus", [] {}));
    EXPECT_EQ(hook.registered(), (std::vector<std::string>{"f5", "f9", "ctrl+f5"}));
    EXPECT_EQ(hook.press("f5"), 1);
    EXPECT_EQ(hook.press("ctrl+F5"), 1);
    EXPECT_EQ(f5, 11);
    hook.set_held("f9", true);
    EXPECT_TRUE(hook.is_held("F9").value());
    EXPECT_FALSE(hook.is_held("f8").value());
    EXPECT_FALSE(hook.is_held("bogus"));
    hook.remove_all();
    EXPECT_EQ(hook.press("f9"), 0);
    EXPECT_EQ(f9, 0);
    EXPECT_EQ(hook.remove_all_calls(), 1);
    hook.set_failure("hook unavailable");
    EXPECT_EQ(hook.add_hotkey("f5", [] {}).error(), "hook unavailable");
}

TEST(FakeLayout, CountsSwitchesAtClockTimes) {
    core::VirtualClock clock(1.0);
    platform::fake::FakeLayoutSwitcher layout(clock);
    EXPECT_TRUE(layout.switch_to_us());
    clock.sleep(2.0);
    layout.set_failure("no US layout");
    EXPECT_FALSE(layout.switch_to_us());
    EXPECT_EQ(layout.calls(), (std::vector<double>{1.0, 3.0}));
}

}  // namespace
