#pragma once
// The glyph-anchored row finder: light letters on plates, evenly spaced on one
// line, the lowest such line winning (the minigame's title line above the row
// has more letters than the row), grown at both ends and turned into one
// square glyph box per tile slot.

#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/frame.h"
#include "detection/types.h"

namespace detection {

// Most tiles a row grows to at its ends.
inline constexpr int ROW_MAX_TILES = 12;

// An evenly spaced run of glyph candidates: the pitch and the boxes, left to right.
struct GlyphRun {
    double step = 0.0;
    std::vector<Box> row;
};

namespace detail {

// The run among cands (in the order given; the order settles ties) on the
// frame whose V and S planes are given; none when no line qualifies.
std::optional<GlyphRun> _pick_glyph_row(const std::vector<Box>& cands, const cv::Mat& v, const cv::Mat& s);

// One inset square glyph box per tile slot, left to right; empty when no run.
Row _row_tile_glyph_boxes(const cv::Mat& frame_bgr);
Row _row_tile_glyph_boxes(const FrameContext& ctx);

}  // namespace detail
}  // namespace detection
