#pragma once
// Shared value types of letter recognition.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace recognition {

// (x, y, w, h) in frame pixels, (x, y) the top-left corner.
using Box = cv::Rect;

// An 8-bit BGR image of the capture region.
using Frame = cv::Mat;

// One letter: a capital "A" to "Z" for everything read by OCR; teaching from a
// frame may add another single alphabetic character (upper-cased, UTF-8).
using Letter = std::string;

// A 48 x 48 CV_32FC1 matrix with zero mean and unit length. Templates are never
// written after they are made, so copies share their pixels.
using GlyphTemplate = cv::Mat;

// A single-channel 8-bit image, pixels 0 or 255, strokes white.
using GlyphBitmap = cv::Mat;

}  // namespace recognition
