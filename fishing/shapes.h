#pragma once
// Shapes: masks of ink cut to their ink's bounding box and stretched to a 32 x 32
// grid, compared by intersection over union. Letter and round-counter shapes
// are drawn from TrueType fonts with FreeType.

#include <bitset>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace fishing {

inline constexpr int SHAPE_SIDE = 32;

// A 32 x 32 grid of booleans, row by row; true is ink.
struct Shape {
    std::bitset<SHAPE_SIDE * SHAPE_SIDE> bits;

    bool at(int row, int col) const { return bits[static_cast<std::size_t>(row * SHAPE_SIDE + col)]; }
    void set(int row, int col, bool v = true) {
        bits[static_cast<std::size_t>(row * SHAPE_SIDE + col)] = v;
    }
    int count() const { return static_cast<int>(bits.count()); }
    bool operator==(const Shape&) const = default;
};

// A character (a letter, or a digit "0"-"5" of the round counter) with its shape.
struct ShapeTemplate {
    std::string ch;
    Shape shape;
    // Width over height of the ink before it was stretched to the grid: what
    // tells O from 0 in a font whose two differ mostly in width.
    double aspect = 1.0;
};

// Width over height of a mask's ink (1.0 without ink).
double ink_aspect(const cv::Mat& mask);

// Cells true in both over cells true in either; a union of 0 counts as 1.
double shape_iou(const Shape& a, const Shape& b);

namespace detail {

// The shape of a mask (CV_8U or CV_Bool-like 0/1 or 0/255; any non-zero is
// ink), or none when it holds no ink.
std::optional<Shape> _norm(const cv::Mat& mask);

}  // namespace detail

// The best font shape for a letter mask: (character, score) with a strictly
// higher score replacing the best, so the first template wins a tie; (none, 0.0)
// when the mask holds no ink or no template scores above 0.
std::pair<std::optional<std::string>, double> ocr_letter(const cv::Mat& mask,
                                                         const std::vector<ShapeTemplate>& font_tpls);

// The letter shapes of every character of LETTER_CHARS in every letter font
// found in font_dir, font by font, then in each of extra_fonts. A missing font
// is skipped; a font that is there but cannot be loaded or drawn throws
// std::runtime_error.
std::vector<ShapeTemplate> build_font_templates(const std::filesystem::path& font_dir,
                                                const std::vector<std::filesystem::path>& extra_fonts = {});
std::vector<ShapeTemplate> build_font_templates();

// The round-counter shapes: (full texts "d/4", "d/6"; digits alone), same rules.
struct RoundTemplates {
    std::vector<ShapeTemplate> full;
    std::vector<ShapeTemplate> digit;
};
RoundTemplates build_round_templates(const std::filesystem::path& font_dir);
RoundTemplates build_round_templates();

// The 8-bit grey image of text drawn in value 255 on a black canvas of the given
// size, anti-aliased at px pixels, its horizontal middle and the middle between
// the font's ascender and descender on the anchor. Throws std::runtime_error
// when the font cannot be loaded or a character cannot be drawn.
cv::Mat draw_text(const std::filesystem::path& font_file, int px, const std::string& text,
                  cv::Size canvas, cv::Point anchor);

}  // namespace fishing
