#pragma once
// The test game's window and keyboard, the one part of the test wheel that
// depends on the operating system (game_window_x11.cpp on X11): a window over
// the whole screen that shows images, the key-downs that reach it with the
// time they were made, and key taps and holds for the test's own hotkeys.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace fishtest {

// Seconds of a monotonic clock, the clock of every time below.
double mono_now();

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
