#pragma once
// Test access to the steps of the frame analysis, fed with HSV squares drawn
// straight on the detector's own angle and radius grids.

#include <cmath>
#include <functional>
#include <numbers>

#include <opencv2/core.hpp>

#include "fishing/detector.h"

namespace fishing {

struct DetectorProbe {
    static Angles zone(Detector& d, const cv::Mat& hsv, double now) {
        cv::Mat planes[3];
        cv::split(hsv, planes);
        return d._zone_step(hsv, planes[1], cv::Mat::zeros(hsv.size(), CV_8U), now);
    }
    static std::optional<double> fish(Detector& d, const cv::Mat& hsv, double now) {
        cv::Mat planes[3];
        cv::split(hsv, planes);
        return d._fish_step(planes[1], planes[2], now);
    }
};

}  // namespace fishing

namespace fishtest {

// An HSV square of the detector's size, dark and unsaturated-blue everywhere.
inline cv::Mat hsv_square(const fishing::Detector& d) {
    return cv::Mat(2 * d.box, 2 * d.box, CV_8UC3, cv::Scalar(100, 200, 60));
}

// Sets every pixel for which keep(angle, radius) holds to hsv.
inline int paint(const fishing::Detector& d, cv::Mat& sq, const cv::Vec3b& hsv,
                 const std::function<bool(double, double)>& keep) {
    int n = 0;
    for (int r = 0; r < sq.rows; ++r)
        for (int c = 0; c < sq.cols; ++c)
            if (keep(d.ang.at<double>(r, c), d.rad.at<double>(r, c))) {
                sq.at<cv::Vec3b>(r, c) = hsv;
                ++n;
            }
    return n;
}

// The pixel at angle a (degrees) and radius r of the square.
inline cv::Point ring_pixel(const fishing::Detector& d, double a, double r) {
    const double t = a * std::numbers::pi / 180.0;
    return {d.box + static_cast<int>(std::lround(r * std::cos(t))), d.box + static_cast<int>(std::lround(r * std::sin(t)))};
}

inline bool within(double a, double lo, double hi) {
    // lo..hi on the circle, lo > hi crossing the seam
    return lo <= hi ? (a >= lo && a <= hi) : (a >= lo || a <= hi);
}

}  // namespace fishtest
