// Key injection and global hotkeys on a virtual display.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/hotkeys.h"
#include "platform/key_injection.h"
#include "test_display.h"

using testing_x11::WindowEvent;

namespace {

constexpr int KEYCODE_A = 38, KEYCODE_E = 26, KEYCODE_F5 = 71;

std::vector<WindowEvent> key_events(const std::vector<WindowEvent>& all) {
    std::vector<WindowEvent> out;
    for (const auto& e : all)
        if (e.kind == WindowEvent::KeyDown || e.kind == WindowEvent::KeyUp) out.push_back(e);
    return out;
}

std::unique_ptr<platform::KeySink> injector() {
    auto k = platform::open_key_injector();
    if (!k) ADD_FAILURE() << k.error();
    return k ? std::move(k).value() : nullptr;
}

TEST(KeyInjection, KeyReachesTheFocusedWindowDownThenUpWithTheHoldBetween) {
    testing_x11::TestDisplay x;
    auto w = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(w);
    auto keys = injector();
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->key_down("a"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(keys->key_up("a"));
    auto ev = key_events(x.collect(0.2));
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, WindowEvent::KeyDown);
    EXPECT_EQ(ev[1].kind, WindowEvent::KeyUp);
    for (const auto& e : ev) {
        EXPECT_EQ(e.window, w);
        EXPECT_EQ(e.keycode, KEYCODE_A);
        EXPECT_EQ(e.keysym, 'a');
    }
    // The server stamps each event when it arrives: the gap is the hold the
    // caller waited, give or take scheduling.
    const long held = static_cast<long>(ev[1].time_ms - ev[0].time_ms);
    EXPECT_GE(held, 240);
    EXPECT_LE(held, 400);
}

TEST(KeyInjection, HeldKeyDoesNotRepeatAndRepeatIsRestoredAfter) {
    testing_x11::TestDisplay x;
    auto w = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(w);
    ASSERT_TRUE(x.key_repeats(KEYCODE_E));
    auto keys = injector();
    ASSERT_TRUE(keys);
    // Longer than the server's repeat delay (660 ms): a repeating key would
    // send several more presses meanwhile.
    ASSERT_TRUE(keys->key_down("e"));
    EXPECT_FALSE(x.key_repeats(KEYCODE_E));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(keys->key_up("e"));
    auto ev = key_events(x.collect(0.2));
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, WindowEvent::KeyDown);
    EXPECT_EQ(ev[1].kind, WindowEvent::KeyUp);
    EXPECT_TRUE(x.key_repeats(KEYCODE_E));
}

TEST(KeyInjection, ShiftSlashGivesAQuestionMarkAndOtherKeysUseTheirFixedCodes) {
    testing_x11::TestDisplay x;
    auto w = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(w);
    auto keys = injector();
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->key_down("shift"));
    ASSERT_TRUE(keys->key_down("/"));
    ASSERT_TRUE(keys->key_up("/"));
    ASSERT_TRUE(keys->key_up("shift"));
    for (const char* k : {"esc", "7", "f12", "enter", "space", "backspace"}) {
        ASSERT_TRUE(keys->key_down(k)) << k;
        ASSERT_TRUE(keys->key_up(k)) << k;
    }
    auto ev = key_events(x.collect(0.3));
    ASSERT_EQ(ev.size(), 16u);
    EXPECT_EQ(ev[0].keycode, 50);  // left shift
    EXPECT_EQ(ev[1].keycode, 61);
    EXPECT_EQ(ev[1].keysym, static_cast<unsigned long>('?'));
    const int codes[] = {9, 16, 96, 36, 65, 22};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ev[4 + 2 * i].keycode, codes[i]);
}

TEST(KeyInjection, UnknownKeyIsAnErrorAndSendsNothing) {
    testing_x11::TestDisplay x;
    auto w = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(w);
    auto keys = injector();
    ASSERT_TRUE(keys);
    for (const char* k : {"", "f13", "ctrl+a", "bogus", "ä"}) {
        auto r = keys->key_down(k);
        EXPECT_FALSE(r) << k;
        EXPECT_NE(r.error().find("unknown key name"), std::string::npos) << r.error();
        EXPECT_FALSE(keys->key_up(k));
    }
    EXPECT_TRUE(key_events(x.collect(0.2)).empty());
}

TEST(KeyInjection, KeysStillHeldAreReleasedWhenTheInjectorCloses) {
    testing_x11::TestDisplay x;
    auto w = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(w);
    {
        auto keys = injector();
        ASSERT_TRUE(keys);
        ASSERT_TRUE(keys->key_down("e"));
    }
    auto ev = key_events(x.collect(0.2));
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].kind, WindowEvent::KeyUp);
    EXPECT_TRUE(x.key_repeats(KEYCODE_E));
}

// A process that leaves without destroying its injectors (std::_Exit) releases
// what they hold as its last step: every held key goes up with its auto-repeat
// back, and no key goes down after, while key ups still work. Gives the checks
// that failed, one bit each.
int release_at_the_end() {
    testing_x11::TestDisplay x;
    auto w = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(w);
    auto first = injector(), second = injector();
    if (!first || !second) return 1;
    int bad = 0;
    if (!first->key_down("e") || !second->key_down("shift") || !second->key_down("a") || x.key_repeats(KEYCODE_E))
        bad |= 2;
    platform::release_held_keys();
    if (!x.key_repeats(KEYCODE_E)) bad |= 4;
    if (first->key_down("e") || second->key_down("a")) bad |= 8;
    if (!second->key_up("a")) bad |= 16;  // sends nothing: the key is up already
    int ups = 0, downs = 0;
    for (const auto& e : key_events(x.collect(0.3))) ++(e.kind == WindowEvent::KeyUp ? ups : downs);
    if (downs != 3 || ups != 3) bad |= 32;
    // Left as _Exit leaves them.
    (void)first.release();
    (void)second.release();
    return bad;
}

// In a process of its own, since no key goes down in it afterwards.
TEST(KeyInjection, ReleaseAtTheEndLetsEveryHeldKeyGoAndRefusesNewPresses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(release_at_the_end()), ::testing::ExitedWithCode(0), "");
}

// Counts hotkey callbacks and the threads they ran on.
struct Fired {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    std::thread::id thread;

    void hit() {
        std::lock_guard lock(m);
        ++count;
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    bool wait_for(int n, double secs = 3.0) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(secs), [&] { return count >= n; });
    }
    int get() {
        std::lock_guard lock(m);
        return count;
    }
};

class HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        other = x.create_window({400, 300, 300, 200}, 0x303030);
        x.focus(other);
        auto h = platform::open_hotkey_hook();
        ASSERT_TRUE(h) << h.error();
        hook = std::move(h).value();
        keys = injector();
        ASSERT_TRUE(keys);
    }
    void tap(const char* k) {
        ASSERT_TRUE(keys->key_down(k));
        ASSERT_TRUE(keys->key_up(k));
    }

    testing_x11::TestDisplay x;
    unsigned long other = 0;
    std::unique_ptr<platform::HotkeyHook> hook;
    std::unique_ptr<platform::KeySink> keys;
};

TEST_F(HotkeyTest, F5FiresOnTheHookThreadAndTheFocusedWindowStillGetsIt) {
    Fired f5, f6;
    ASSERT_TRUE(hook->add_hotkey("f5", [&] { f5.hit(); }));
    ASSERT_TRUE(hook->add_hotkey("F6", [&] { f6.hit(); }));
    tap("f5");
    ASSERT_TRUE(f5.wait_for(1));
    EXPECT_NE(f5.thread, std::this_thread::get_id());
    auto ev = key_events(x.collect(0.2));
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].window, other);
    EXPECT_EQ(ev[0].keycode, KEYCODE_F5);
    EXPECT_EQ(ev[0].kind, WindowEvent::KeyDown);
    EXPECT_EQ(ev[1].kind, WindowEvent::KeyUp);
    EXPECT_EQ(f6.get(), 0);
    // Fires on the press only, once per press.
    tap("f5");
    ASSERT_TRUE(f5.wait_for(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f5.get(), 2);
}

TEST_F(HotkeyTest, CombinationNeedsItsModifierHeld) {
    Fired combo;
    ASSERT_TRUE(hook->add_hotkey("ctrl+f5", [&] { combo.hit(); }));
    tap("f5");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(combo.get(), 0);
    ASSERT_TRUE(keys->key_down("ctrl"));
    tap("f5");
    ASSERT_TRUE(keys->key_up("ctrl"));
    EXPECT_TRUE(combo.wait_for(1));
}

TEST_F(HotkeyTest, HeldQueryFollowsTheKey) {
    auto before = hook->is_held("f9");
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(before.value());
    ASSERT_TRUE(keys->key_down("f9"));
    EXPECT_TRUE(hook->is_held("f9").value());
    EXPECT_TRUE(hook->is_held("F9").value());
    EXPECT_FALSE(hook->is_held("f8").value());
    ASSERT_TRUE(keys->key_up("f9"));
    EXPECT_FALSE(hook->is_held("f9").value());
    // Either shift key counts as "shift".
    EXPECT_FALSE(hook->is_held("bogus"));
}

TEST_F(HotkeyTest, RemoveAllStopsEveryCallbackAndBadNamesRegisterNothing) {
    Fired f5;
    for (const char* bad : {"", "bogus", "ctrl+", "+f5", "f5+bogus"}) {
        auto r = hook->add_hotkey(bad, [&] { f5.hit(); });
        EXPECT_FALSE(r) << bad;
        EXPECT_NE(r.error(), "");
    }
    EXPECT_FALSE(hook->add_hotkey("f5", nullptr));
    ASSERT_TRUE(hook->add_hotkey("f5", [&] { f5.hit(); }));
    tap("f5");
    ASSERT_TRUE(f5.wait_for(1));
    hook->remove_all();
    tap("f5");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(f5.get(), 1);
    // A throwing callback does not end the hook thread.
    ASSERT_TRUE(hook->add_hotkey("f7", [] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(hook->add_hotkey("f7", [&] { f5.hit(); }));
    tap("f7");
    EXPECT_TRUE(f5.wait_for(2));
}

}  // namespace
