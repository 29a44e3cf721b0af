#include "recognition/colour.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace recognition {

bool tile_highlighted(const Frame& frame_bgr, const Box& box, int sat_min, double frac) {
    // Only the part of the box inside the frame is judged.
    const Box inside = box & Box(0, 0, frame_bgr.cols, frame_bgr.rows);
    if (inside.width <= 0 || inside.height <= 0) return false;
    cv::Mat hsv;
    cv::cvtColor(frame_bgr(inside), hsv, cv::COLOR_BGR2HSV);
    cv::Mat sat;
    cv::extractChannel(hsv, sat, 1);
    const int above = cv::countNonZero(sat > sat_min);
    const double share = static_cast<double>(above) / static_cast<double>(sat.total());
    return share > frac;
}

ResultClassification classify_result(const Frame& frame_bgr, int min_pixels) {
    // A grab without pixels shows no notice; refusing it with an error would
    // only end the watcher that asked.
    if (frame_bgr.empty()) return {};
    cv::Mat hsv;
    cv::cvtColor(frame_bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat green, red_lo, red_hi;
    cv::inRange(hsv, cv::Scalar(40, 70, 70), cv::Scalar(90, 255, 255), green);
    cv::inRange(hsv, cv::Scalar(0, 80, 70), cv::Scalar(10, 255, 255), red_lo);
    cv::inRange(hsv, cv::Scalar(170, 80, 70), cv::Scalar(179, 255, 255), red_hi);
    const int g = cv::countNonZero(green);
    const int r = cv::countNonZero(red_lo | red_hi);
    ResultClassification out;
    out.green = g;
    out.red = r;
    if (std::max(g, r) < min_pixels) {
        out.outcome = std::nullopt;
    } else if (g >= min_pixels && g >= r) {
        out.outcome = "success";
    } else {
        out.outcome = "fail";
    }
    return out;
}

}  // namespace recognition
