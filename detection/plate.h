#pragma once
// Pixel tests that tell a letter tile from what lies behind the row: glyph ink
// (bright and nearly grey), the tile's plate (dark and smooth, or orange when
// highlighted), the bright border ring around a tile and the glow of a
// highlighted plate. They are pure functions of the pixels they are given and
// use fixed thresholds, not the user's colour settings.

#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/frame.h"
#include "detection/types.h"

namespace detection {

// A glyph-ink pixel has V > 135 and S < 100 (both strict).
inline constexpr int INK_V_MIN = 135;
inline constexpr int INK_S_MAX = 100;
// A plate square whose orange share lies above this is a highlighted plate.
inline constexpr double ORANGE_FRAC_MIN = 0.35;
// The least glow of an accepted highlighted plate (12 itself passes).
inline constexpr double GLOW_MIN = 12.0;
// How far a tile may stand above or below the row's line in the wave, as a
// share of the tile side: the wave lifts or lowers a tile by up to a third of it.
inline constexpr double WAVE_RANGE = 0.4;

// Median V, population deviation of V and orange share of a plate square.
struct PlateStats {
    double med = 0.0;
    double std = 0.0;
    double orange = 0.0;
};

// The plate rule: dark and smooth, or orange.
bool plate_rule(const PlateStats& st);

// What the candidate search hands back: the kept boxes in contour order, and
// the HSV image with its planes, so the caller does not convert again.
struct GlyphCandidates {
    std::vector<Box> out;
    cv::Mat hsv;
    cv::Mat v;
    cv::Mat s;
};

namespace detail {

// The frame in 8-bit HSV and its value and saturation planes.
struct HsvPlanes {
    cv::Mat hsv;
    cv::Mat v;
    cv::Mat s;
};
HsvPlanes hsv_planes(const cv::Mat& frame_bgr);

// 255 at every glyph-ink pixel of an HSV image, closed once with a 3x3 square.
cv::Mat white_mask(const cv::Mat& hsv);
// The same from the value and saturation planes into out, with ink as the
// buffer of the mask before closing.
void white_mask_into(const cv::Mat& v, const cv::Mat& s, cv::Mat& ink, cv::Mat& out);
// 255 where a pixel is glyph ink (value above INK_V_MIN, saturation below
// INK_S_MAX), else 0: the mask before closing.
void ink_mask_into(const cv::Mat& v, const cv::Mat& s, cv::Mat& ink);
// The ink mask closed once with a 3x3 square.
void close_ink(const cv::Mat& ink, cv::Mat& out);

// Upright bounding rectangles of the outer contours of a mask, in the order
// the contour search lists them.
std::vector<Box> outer_boxes(const cv::Mat& mask);
// The same for every part of a mask, also one that stands in a hole of
// another: a tile whose light border joins light ground around it rings its
// letter, and the letter is a blob all the same.
std::vector<Box> blob_boxes(const cv::Mat& mask);

GlyphCandidates _row_glyph_candidates(const cv::Mat& frame_bgr);
GlyphCandidates _row_glyph_candidates(const FrameContext& ctx);

std::optional<PlateStats> _tile_body_stats(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy,
                                           double side);
bool _is_tile_at(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy, double side);
double _white_frac_at(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy, double side);
bool _tile_border_at(const cv::Mat& v, double cx, double cy, double step);
double _plate_glow(const cv::Mat& v, double cx, double cy, double step);
// (ink fraction, mean V of the ink pixels) of a box; (0, 0) without ink.
std::pair<double, double> _blob_white_stats(const cv::Mat& v, const cv::Mat& s, const Box& b);

// The highlighted-plate test (orange share, border ring, glow, in that order)
// at (cx, y).
bool highlighted_plate_at(const cv::Mat& hsv, const cv::Mat& v, double cx, double y, double side, double step);
// The height of a highlighted tile in the slot at cx, looked for within the
// wave's range of the height cy (that of the tile beside it, or the row's line): the middle of the orange plate's rows
// when the test above holds there; else the middle of the longest run of
// whole-pixel heights at which it holds; none when it holds nowhere.
std::optional<double> highlighted_plate_y(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy, double side,
                                          double step);

// The ring means _tile_border_at looks at, with their radii (exposed so the
// profile rule can be checked on its own).
struct RingProfile {
    std::vector<double> prof;
    std::vector<int> radii;
};
RingProfile ring_profile(const cv::Mat& v, double cx, double cy, double step);
// The peak rule on a ring profile.
bool border_peak(const RingProfile& rp, double step);

}  // namespace detail
}  // namespace detection
