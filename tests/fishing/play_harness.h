#pragma once
// A game of the fishing wheel played on the screen against `tarnwick-fish
// live` as a separate process: the game window draws the wheel animation, a
// key takes effect an input delay after it went down, and every press is
// recorded with what the game made of it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wheel_render.h"

namespace fishtest {

struct PlayConfig {
    std::vector<WheelRound> rounds;
    double input_delay = 0.0;          // seconds from a key-down to its effect
    std::filesystem::path home;        // the bot's program folder
    std::vector<std::string> env;      // further NAME=value for the bot
    // Called once a frame with the game time; F8 taps the bot's switch.
    std::function<void(double t, class PlayControl&)> on_frame;
    double time_limit = 150.0;
};

class PlayControl {
public:
    virtual ~PlayControl() = default;
    virtual void tap_f8() = 0;
    virtual const WheelAnimation& animation() const = 0;
};

struct Press {
    char ch;                       // the key, upper case
    double t;                      // key-down, game time
    double effect;                 // when it took effect
    WheelAnimation::Truth at_key;  // the game when the key went down
    WheelAnimation::Truth at_effect;
    bool caught;
};

struct PlayResult {
    std::vector<Press> presses;
    std::string out;  // the bot's standard output
    std::string err;
    std::optional<int> exit_status;  // none when F9 did not end the bot
    // Per round: whether its first press caught, and its first key.
    std::vector<bool> won;
    std::vector<char> first_key;
};

// Plays the rounds; throws std::runtime_error when the bot does not start.
PlayResult play(const PlayConfig& cfg);

// The installed stand-in of a known font name, as a path.
std::string stand_in_font(const std::string& windows_name);

}  // namespace fishtest
