// The test fakes of the platform layer: the same on every system.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_keys.h"
#include "platform/fake/fake_layout.h"
#include "platform/fake/fake_screen.h"

using platform::Region;

namespace {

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
