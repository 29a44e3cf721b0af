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

}  // namespace recognition::detail
