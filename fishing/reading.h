#pragma once
// What one pass of a bot loop hands around: the reading of one frame, the
// press that waits for its catch check, and the check's verdict.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "fishing/cluster.h"

namespace fishing {

// One frame's reading of the wheel.
struct WheelReading {
    std::optional<std::string> letter;  // the centre letter, none when unread
    std::optional<double> fish_angle;   // degrees, none when no fish was found
    Angles zone_angles;                 // angles of the zone's pixels, possibly empty
    cv::Mat crop;                       // the analysed square; shares the frame's pixels
    std::optional<cv::Mat> unknown_mask;  // a glyph nothing identifies, when no letter is in force
    bool guessed = false;               // the letter comes from the vote of guesses
};

// A press waiting for its catch check.
struct PendingVerify {
    std::string ch;                // the letter pressed
    std::optional<cv::Mat> mask;   // own copy of the guessed letter's mask
    std::optional<cv::Mat> color;  // own copy of the guessed letter's colour square
    double t0 = 0.0;               // press time on the loop's clock
    int green_base = 0;            // green count at the press
    bool guessed = false;
    int st = 0;                    // round index at the press
};

// The verdict of a decided catch check: kind is "caught", "learned", "wrong"
// or "missed".
struct VerifyEvent {
    std::string kind;
    std::string letter;
    std::optional<cv::Mat> mask;
    std::string info;
};

}  // namespace fishing
