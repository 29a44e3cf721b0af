// The real program quit during a run, by its quit hotkey and by SIGTERM, at
// moments spread over the run (inside the start key's hold too): afterwards no
// key of the keyboard is down and every key repeats as it did before.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/version.h"
#include "platform/key_injection.h"
#include "tests/app/processes.h"

// After the test headers: Xlib's macros clash with them.
#include "tests/app/x11_titles.h"

namespace {

using apptest::Folder;
using apptest::spawn;
using apptest::wait_exit;
using apptest::wait_until;

constexpr int KEYCODE_E = 26;  // the default start key, held at the start of a run

bool key_down(Display* d, int keycode) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

std::string keys_down(Display* d) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::string out;
    for (int kc = 0; kc < 256; ++kc)
        if ((keys[kc / 8] >> (kc % 8)) & 1) out += " " + std::to_string(kc);
    return out;
}

struct Repeat {
    int global = 0;
    std::string per_key;
    bool operator==(const Repeat&) const = default;
};

Repeat repeat_state(Display* d) {
    XKeyboardState st;
    XGetKeyboardControl(d, &st);
    Repeat r;
    r.global = st.global_auto_repeat;
    r.per_key.assign(st.auto_repeats, st.auto_repeats + 32);
    return r;
}

void tap(platform::KeySink& keys, const char* key) {
    ASSERT_TRUE(keys.key_down(key));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(keys.key_up(key));
}

TEST(QuitDuringARun, NoKeyStaysDownAndAutoRepeatIsAsBefore) {
    // Windows come and go while the tree is walked.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    auto keys = platform::open_key_injector();
    ASSERT_TRUE(keys) << keys.error();
    const std::string title = std::string("Tarnwick v") + app::APP_VERSION;
    const Repeat before = repeat_state(d);

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> moment(0.0, 1.6);  // the hold lasts 0.8 s
    SCOPED_TRACE("seed " + std::to_string(seed));
    int in_hold = 0;
    for (int i = 0; i < 20; ++i) {
        const bool by_signal = i % 2 == 1;
        const double wait = moment(rng);
        SCOPED_TRACE(std::string(by_signal ? "SIGTERM" : "F9") + " after " + std::to_string(wait) + " s");
        Folder home, tmp;
        const pid_t pid = spawn(TARNWICK_EXE, {}, home.path, tmp.path);
        ASSERT_TRUE(wait_until([&] { return apptest::find_titled(d, title) != 0; }, 30)) << "no main window";
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // its hotkeys
        tap(*keys.value(), "f5");
        ASSERT_TRUE(wait_until([&] { return key_down(d, KEYCODE_E); }, 10)) << "the run holds its start key";
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        if (key_down(d, KEYCODE_E)) ++in_hold;
        if (by_signal) {
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            EXPECT_EQ(wait_exit(pid, 10), 128 + SIGTERM);
        } else {
            tap(*keys.value(), "f9");
            EXPECT_EQ(wait_exit(pid, 10), 0);
        }
        EXPECT_EQ(keys_down(d), "") << "keys still down";
        EXPECT_TRUE(repeat_state(d) == before) << "auto-repeat changed";
    }
    // The moments reached into the hold, where the key is down at the quit.
    EXPECT_GE(in_hold, 3);
    XCloseDisplay(d);
}

}  // namespace
