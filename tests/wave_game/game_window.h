#pragma once
// The test game's window and keyboard: the one part of the game that differs
// from one system to another (game_window_x11.cpp here; a Windows build gets
// its own file with the same interface).

#include <bitset>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/result.h"

namespace wavegame {

class GameWindow {
  public:
    virtual ~GameWindow() = default;
    // Puts a BGR frame of the window's size on screen and returns once the
    // display has it.
    virtual core::Result<void> show(const cv::Mat& bgr) = 0;
    // The letter keys held down right now, for the whole keyboard, as a game
    // polls them ("a" is bit 0). Keys are physical keys (the key right of
    // Caps Lock is "a"), whatever the layout.
    virtual std::bitset<26> letters_down() = 0;
    // Handles what the window system sent; false once the window is closed.
    virtual bool pump() = 0;
};

// A window of size at (left, top) of the screen, titled title.
core::Result<std::unique_ptr<GameWindow>> open_game_window(const std::string& title, cv::Rect at);

}  // namespace wavegame
