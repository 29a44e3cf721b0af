#include "fishing/debug_draw.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "fishing/detector.h"

namespace fishing {

namespace {

cv::Point ring_point(const Detector& det, double a) {
    const double r = (det.r_in + det.r_out) / 2.0;
    const double rad = a * std::numbers::pi / 180.0;
    return {static_cast<int>(core::trunc_int(det.box + r * std::cos(rad))),
            static_cast<int>(core::trunc_int(det.box + r * std::sin(rad)))};
}

}  // namespace

cv::Mat annotate(const Detector& det, const WheelReading& res, bool pressed, std::optional<double> pred) {
    cv::Mat img = res.crop.clone();
    for (std::size_t i = 0; i < res.zone_angles.size(); i += 4)
        cv::circle(img, ring_point(det, res.zone_angles[i]), 1, cv::Scalar(0, 255, 255), cv::FILLED);
    if (res.fish_angle) cv::circle(img, ring_point(det, *res.fish_angle), 6, cv::Scalar(255, 0, 255), 2);
    if (pred) cv::circle(img, ring_point(det, *pred), 4, cv::Scalar(255, 255, 0), 2);
    const std::string text = res.letter.value_or("None") + " " + (pressed ? "PRESS" : "");
    cv::putText(img, text, cv::Point(5, 20), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 255, 0), 2);
    return img;
}

cv::Mat masks_image(const Detector& det, const WheelReading& res, const std::string& note) {
    const cv::Mat& c = res.crop;
    auto g2b = [&](const char* name, const cv::Scalar& colour) {
        cv::Mat out = cv::Mat::zeros(c.size(), c.type());
        auto it = det.dbg_masks.find(name);
        if (it == det.dbg_masks.end()) return out;
        const cv::Mat& m = it->second;
        if (m.rows != c.rows || m.cols != c.cols)
            throw std::invalid_argument(std::string("mask ") + name + " does not match the crop's size");
        out.setTo(colour, m != 0);
        return out;
    };
    cv::Mat panels[4] = {c.clone(), g2b("fish", cv::Scalar(255, 0, 255)), g2b("zone", cv::Scalar(0, 255, 255)),
                         g2b("green", cv::Scalar(0, 255, 0))};
    cv::Mat joined;
    cv::hconcat(panels, 4, joined);
    const std::string fish =
        res.fish_angle ? std::to_string(core::round_int(*res.fish_angle)) : std::string("None");
    const std::string label = "fish=" + fish + " green=" + std::to_string(det.last_green) + " " + note;
    cv::putText(joined, label, cv::Point(5, 16), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(255, 255, 255), 1);
    return joined;
}

}  // namespace fishing
