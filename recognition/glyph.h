#pragma once
// Glyph normalisation: a box of a grey image -> the tight white-on-black glyph
// bitmap -> a 48 x 48 zero-mean unit-length template, so that the score of two
// templates is their normalised cross-correlation.

#include <optional>

#include "recognition/types.h"

namespace recognition::detail {

// The glyph of box in gray (8-bit, one channel): the box padded by
// trunc(h * margin) on every side and cut to the image, Otsu-binarised,
// inverted when mostly white, cut to the bounding rectangle of its largest
// outer contour. None when the crop is empty or holds no white region.
std::optional<GlyphBitmap> _tight_glyph(const cv::Mat& gray, const Box& box, double margin = 0.18);

// The glyph of a box with where it was found: the tight bitmap, its rectangle
// in the grey image, and whether it lies wholly inside the padded crop. A
// glyph that reaches a side of the crop may go on beyond it (a box at the
// wrong height cuts the top or bottom off a letter), so it is not whole.
struct GlyphCut {
    GlyphBitmap bitmap;
    cv::Rect rect;
    bool whole = false;
};
std::optional<GlyphCut> cut_glyph(const cv::Mat& gray, const Box& box, double margin = 0.18);

// The rectangle, in the grey image, of the glyph a box holds, for the OCR
// images: the largest white shape of the binarised padded crop that touches no
// side of the crop and fits in the box (not a tile's border ring around the
// glyph, nor a stroke of border or plate edge reaching in from a side); when
// there is none, the bounding rectangle of the largest outer contour. None
// when the crop holds no white region.
std::optional<cv::Rect> glyph_rect(const cv::Mat& gray, const Box& box, double margin = 0.18);

// The bounding rectangle of the largest outer contour of the white regions of
// a binary image (the first of equal areas); none when there is no region.
std::optional<cv::Rect> largest_outer_rect(const cv::Mat& bin);

// The template of a glyph: centred on a black square, area-resized to 48 x 48,
// mean removed and divided by its length. None for none or a uniform square.
std::optional<GlyphTemplate> _norm_template(const std::optional<GlyphBitmap>& glyph);

// Score of two templates: the sum of their element-wise products (-1 to 1).
double template_score(const GlyphTemplate& a, const GlyphTemplate& b);

// The same over two plain float arrays of n values; the fastest path the
// processor offers, always with the summation order of dot_portable.
double dot(const float* a, const float* b, int n);
double dot_portable(const float* a, const float* b, int n);

// out[k] = dot(as[k], b, n) for every k < count, bit for bit, with b read
// once for a block of them: scoring a row's glyphs against one template
// streams the template once instead of once per glyph.
void dot_many(const float* const* as, int count, const float* b, int n, double* out);

// The processor paths of dot_many, each giving the same bits: plain 4-lane
// vectors, 8-lane AVX (blocks of 3 glyphs), 16-lane AVX-512 (blocks of 12).
// dot_many above takes the fastest the processor has; a path it lacks falls
// back to the portable one.
enum class DotPath { portable, avx, avx512 };
bool dot_path_available(DotPath path);
void dot_many(const float* const* as, int count, const float* b, int n, double* out, DotPath path);

}  // namespace recognition::detail
