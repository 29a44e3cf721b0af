#pragma once
// Frames drawn for the detection tests and benchmarks: a row of letter tiles
// on plates (the glyph-anchored finder's case), a row of bordered tiles with
// coloured letters (only the edge finder sees it), white bars on green (only
// the colour fallback sees them) and bright textured grass (no row at all).

#include <string>

#include <opencv2/core.hpp>

namespace fixtures {

inline const cv::Scalar BACKGROUND{50, 55, 50};
inline const cv::Scalar GOLD{40, 190, 230};
inline const cv::Scalar PLATE{60, 60, 60};
inline const cv::Scalar ORANGE_PLATE{0, 110, 200};
inline const cv::Scalar GLYPH{240, 240, 240};
inline const cv::Scalar DARK_GLYPH{30, 30, 30};
inline const cv::Scalar YELLOW_GLYPH{0, 220, 255};

// Where a highlighted tile goes in a glyph row.
enum class Highlight { none, left, right };

struct TileRow {
    std::string letters = "KDXSMA";
    int first_cx = 90;  // centre x of the first tile
    int cy = 80;        // centre y of every tile
    int pitch = 66;
    int tile = 56;   // outer side of a tile
    int border = 3;  // gold border width
    Highlight highlight = Highlight::none;
    cv::Scalar glyph = GLYPH;
};

// Draws one tile (gold border, plate, centred letter) onto img.
void draw_tile(cv::Mat& img, int cx, int cy, int tile, int border, const cv::Scalar& plate,
               const std::string& letter, const cv::Scalar& glyph);

// Draws a row of tiles; a highlighted tile is one extra tile, an orange plate
// with a dark letter, one pitch beyond the chosen end.
void draw_row(cv::Mat& img, const TileRow& row, const std::string& highlight_letter = "E");

// 640 x 160, six plain tiles (plus a highlighted one when asked).
cv::Mat glyph_frame(Highlight highlight = Highlight::none);

// Gold 48 x 48 outlines 3 pixels thick with yellow letters that are not glyph
// ink, pitch 60.
cv::Mat edge_frame(int tiles = 6);

// The same outlines drawn onto img, centres from (first_cx, cy) at pitch 60;
// with plate, the inside of each outline is a dark plate.
void draw_outlines(cv::Mat& img, int tiles, int first_cx, int cy, bool plate = false);

// Green background with white bars 6 x 24 at pitch 40.
cv::Mat colour_frame(int bars = 7);

// Bright textured grass: value noise 150-220 over cells of cell pixels,
// saturation 100 and above, from a fixed seed.
cv::Mat grass(int width, int height, unsigned seed = 7, int cell = 6);

// A bright title line on bright grass (640 x 160): light capitals without
// plates, evenly spaced at pitch 66.
cv::Mat title_on_grass();

}  // namespace fixtures
