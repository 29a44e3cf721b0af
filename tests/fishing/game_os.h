#pragma once
// What the test game needs of the operating system, the one part of the test
// wheel that depends on it (game_os_x11.cpp on X11): a window over the whole
// screen that shows images, the key-downs that reach it with the time they
// were made, key taps and holds for the test's own hotkeys, and the bot as a
// child process.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// The folder of the running test program, where the bot's program lies too.
std::filesystem::path own_folder();

// A program started with arguments, with the variables of env (NAME=value)
// added to ours (ours named TARNWICK_... left out), its standard output and
// error written to files. Killed when dropped while it still runs.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::filesystem::path& out,
                 const std::filesystem::path& err);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Its exit status once it ends within secs seconds (128 + the signal's
    // number when a signal ended it), none when it still runs.
    std::optional<int> wait_exit(double secs);

private:
    long pid_ = -1;
};

}  // namespace fishtest
