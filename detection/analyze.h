#pragma once
// The older single-tile analysis: the orange highlighted tile found by colour
// and its letter read by OCR alone. Kept as a public operation; nothing in the
// program calls it.

#include <optional>

#include <opencv2/core.hpp>

#include "detection/types.h"

namespace detection {

struct Analysis {
    std::optional<Box> box;  // the highlighted tile, or none
    Letter letter;           // its letter, or none
    cv::Mat mask;            // the highlight mask of the frame
};

Analysis analyze(const cv::Mat& frame_bgr, int hue_center, int hue_tol, int sat_min, int val_min,
                 double min_height_frac, bool do_ocr = true);

}  // namespace detection
