#pragma once
// What one pass of a bot loop hands around: the reading of one frame, the
// centre letter read, and the catch check's verdict.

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

// The letter read from the letter square: the character in force, or the
// mask of a glyph nothing identifies.
struct LetterRead {
    std::optional<std::string> letter;
    std::optional<cv::Mat> unknown_mask;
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
