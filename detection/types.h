#pragma once
// The shapes the row detection hands to its callers: a frame is a BGR image, a
// box an upright integer rectangle around one letter glyph, a row the boxes of
// one line of tiles from left to right.

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognition/types.h"

namespace detection {

// (x, y, width, height) in frame pixels; x + width and y + height are exclusive.
// Boxes are never clipped to the frame: whoever crops with one goes through
// crop_box() below.
using Box = recognition::Box;
using Row = std::vector<Box>;

// A capital letter as a one-character string, or none when the box was not read.
using Letter = std::optional<recognition::Letter>;

struct ReadResult {
    std::vector<Letter> letters;  // one entry per box, in box order
    Row boxes;
};

// The part of a box that lies inside an image of the given size (may be empty).
inline cv::Rect clip_to(const Box& b, cv::Size size) {
    return b & cv::Rect(0, 0, size.width, size.height);
}
// The pixels of an image under a box, cut to the image: the one way to crop
// with a box, since boxes may reach past the frame. Empty when they do not meet.
inline cv::Mat crop(const cv::Mat& img, const Box& b) {
    cv::Rect r = clip_to(b, img.size());
    return r.area() > 0 ? img(r) : cv::Mat();
}

// The floating-point centre of a box.
inline double centre_x(const Box& b) {
    return b.x + b.width / 2.0;
}
inline double centre_y(const Box& b) {
    return b.y + b.height / 2.0;
}

}  // namespace detection
