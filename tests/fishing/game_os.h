#pragma once
// What the test game needs of the operating system, the one part of the test
// wheel that depends on it (game_os_x11.cpp on X11, game_os_win32.cpp on
// Windows): a window over the whole screen that shows images, the key-downs
// that reach it with the time they were made, key taps and holds for the
// test's own hotkeys. The bot runs as a child process of the tests' own
// (child.h).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "child.h"

namespace fishtest {

// Seconds of a monotonic clock, the clock of every time below.
using test_support::mono_now;
using test_support::ChildProcess;
using test_support::debian_share;

class GameWindow {
public:
    struct Key {
        char ch;   // lower-case letter or digit as typed
        double t;  // when the key went down, on mono_now()'s clock
    };

    // Opens the window over the whole screen of the display; throws
    // std::runtime_error without one.
    GameWindow();
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    cv::Size screen() const;
    // Shows a BGR image with its top-left corner at (x, y) of the window.
    void put(const cv::Mat& bgr, int x, int y);
    // Key-downs of letters and digits that arrived since the last call.
    std::vector<Key> keys();

    // Function keys for the bot's hotkeys: F8 tapped, F9 held or let go.
    void tap_f8();
    void hold_f9(bool down);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fishtest
