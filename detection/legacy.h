#pragma once
// The colour-segmentation fallback: bright, low-saturation blobs of like
// height on one line. It proves neither plates nor tile edges and gives the
// letters' own rectangles; it is the one finder that uses the user's colour
// thresholds.

#include <vector>

#include <opencv2/core.hpp>

#include "detection/frame.h"
#include "detection/types.h"

namespace detection::detail {

// The row's letter rectangles (sorted by x when three or more); thresholds
// outside 0-255 give no row.
std::vector<Box> _legacy_glyph_boxes(const cv::Mat& frame_bgr, int val_min, int sat_max);
std::vector<Box> _legacy_glyph_boxes(const FrameContext& ctx, int val_min, int sat_max);

}  // namespace detection::detail
