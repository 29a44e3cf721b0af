#pragma once
// A frame's HSV image, its saturation and value planes and its glyph-ink mask
// (before closing) in one pass over the frame, equal byte for byte to the
// image library's BGR-to-HSV conversion, its plane split and the ink range
// test. Single-threaded: a row's narrowed frame costs less this way than the
// library's conversion on its thread pool, and takes no pool threads.

#include <opencv2/core.hpp>

namespace detection::detail {

// bgr: 8-bit, three channels. The outputs are (re)allocated to its size. The
// fastest path the processor has.
void bgr_to_hsv_planes(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v, cv::Mat& ink);

// The processor paths, each giving the same bytes: per pixel, 8 pixels per
// vector (AVX2), 16 (AVX-512). A path the processor lacks falls back to the
// plain one.
enum class HsvPath { plain, avx2, avx512 };
bool hsv_path_available(HsvPath path);
void bgr_to_hsv_planes(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v, cv::Mat& ink, HsvPath path);

}  // namespace detection::detail
