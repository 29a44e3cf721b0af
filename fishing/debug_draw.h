#pragma once
// Diagnostic pictures of one reading: what the bot saw and predicted on the
// analysed square, and the masks of the last frame analysis side by side.
// Both draw on new images and change nothing else.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "fishing/reading.h"

namespace fishing {

class Detector;

// The crop with yellow dots along the zone (every fourth angle), a magenta
// circle on the fish, a cyan circle on the prediction and the letter, with
// "PRESS" after it when pressed.
cv::Mat annotate(const Detector& det, const WheelReading& res, bool pressed, std::optional<double> pred = std::nullopt);

// The crop, the fish, zone and green masks as four panels under one label
// line "fish=... green=... note". A mask of another size than the crop is an
// error (std::invalid_argument).
cv::Mat masks_image(const Detector& det, const WheelReading& res, const std::string& note = "");

}  // namespace fishing
