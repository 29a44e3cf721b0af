#pragma once
// Judgements from pixel colours alone: is a tile plate highlighted, and did the
// round-result notice show green (passed) or red (failed).

#include <optional>
#include <string>

#include "recognition/types.h"

namespace recognition {

// "success", "fail", or none when no notice is decisive.
using RoundOutcome = std::optional<std::string>;

struct ResultClassification {
    RoundOutcome outcome;
    int green = 0;
    int red = 0;
};

// True when more than frac of the box's pixels (cut to the frame) have an HSV
// saturation above sat_min. An empty crop gives false.
bool tile_highlighted(const Frame& frame_bgr, const Box& box, int sat_min = 70, double frac = 0.22);

// Counts the green and red pixels of the whole image and decides the outcome.
// An image without pixels gives (none, 0, 0).
ResultClassification classify_result(const Frame& frame_bgr, int min_pixels = 25);

}  // namespace recognition
