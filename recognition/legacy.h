#pragma once
// The older reader of a row with one orange-highlighted tile: finds the tile by
// colour and reads its letter with OCR alone (no templates, no learning).

#include <optional>

#include "recognition/ocr.h"
#include "recognition/types.h"

namespace recognition {

// 255 where the HSV pixel lies in the highlight range (hue clamped to 0..179,
// no wrap-around), closed twice with a 5 x 5 rectangle.
cv::Mat orange_mask(const Frame& frame_bgr, int hue_center, int hue_tol, int sat_min, int val_min);

// The bounding box of the largest qualifying highlight contour, or none.
std::optional<Box> find_highlight_box(const Frame& frame_bgr, int hue_center, int hue_tol, int sat_min,
                                      int val_min, double min_height_frac, double max_aspect = 2.2);

// The letter of one box read by OCR alone with sequential voting reads, or none.
std::optional<Letter> ocr_box_letter(const cv::Mat& gray, const Box& box, double margin = 0.18);
std::optional<Letter> ocr_box_letter(OcrEngine& engine, const cv::Mat& gray, const Box& box,
                                     double margin = 0.18);

}  // namespace recognition
