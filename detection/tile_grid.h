#pragma once
// The edge-based tile-grid finder: square-ish outlines of the grey image's
// edges that share a height, sit on one (possibly sloping) line and repeat at
// a constant pitch. It needs no colour, so it serves frames in which the
// glyph ink or the plates are not recognisable.

#include <vector>

#include <opencv2/core.hpp>

#include "detection/frame.h"
#include "detection/types.h"

namespace detection {

// Share of a tile taken off each side to give its glyph box.
inline constexpr double TILE_INSET = 0.25;

namespace detail {

// Outline candidates of the grey image, in contour order; edges and closed
// are working buffers.
std::vector<Box> _square_tile_candidates(const cv::Mat& gray);
std::vector<Box> _square_tile_candidates(const cv::Mat& gray, cv::Mat& edges, cv::Mat& closed);
// The candidates of the longest evenly pitched run, sorted by x; empty when
// no pair of candidates qualifies.
std::vector<Box> _best_tile_row(const std::vector<Box>& cands);
// One inset glyph box per slot of the row's grid, left to right; empty when
// no clean row is found.
Row _tile_glyph_boxes(const cv::Mat& gray);
Row _tile_glyph_boxes(const FrameContext& ctx);
// The grid and glyph boxes for an already chosen tile row (steps after the
// run search), exposed so tables of tiles can be checked without images.
Row tile_row_glyph_boxes(const std::vector<Box>& row);

}  // namespace detail
}  // namespace detection
