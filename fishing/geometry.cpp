// Refitting the wheel's sizes to the red disc actually seen, and the analysed
// square around the wheel centre.

#include <algorithm>

#include "core/numeric.h"
#include "fishing/detector.h"

namespace fishing {

void Detector::_fit_geometry(double crad) {
    // The disc measures 24 pixels at 1080 lines; every size follows it.
    constexpr double REF = 24.0;
    crad = std::max(12.0, std::min(crad, 90.0));
    const int new_box = static_cast<int>(core::trunc_int(BOX * crad / REF));
    if (new_box == box) return;
    r_in = R_IN * crad / REF;
    r_out = R_OUT * crad / REF;
    box = new_box;
    letter_r = static_cast<int>(core::trunc_int(35 * crad / REF));
    _build_grids();
}

cv::Mat Detector::crop(const cv::Mat& frame) const {
    // The part of the square inside the frame: short when the square reaches
    // past an edge, and the frame analysis then answers none.
    const cv::Rect square(cx - box, cy - box, 2 * box, 2 * box);
    const cv::Rect inside = square & cv::Rect(0, 0, frame.cols, frame.rows);
    if (inside.empty()) return cv::Mat();
    return frame(inside);
}

}  // namespace fishing
