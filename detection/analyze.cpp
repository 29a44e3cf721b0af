#include "detection/analyze.h"

#include <opencv2/imgproc.hpp>

#include "recognition/legacy.h"

namespace detection {

Analysis analyze(const cv::Mat& frame_bgr, int hue_center, int hue_tol, int sat_min, int val_min,
                 double min_height_frac, bool do_ocr) {
    Analysis a;
    a.mask = recognition::orange_mask(frame_bgr, hue_center, hue_tol, sat_min, val_min);
    a.box =
        recognition::find_highlight_box(frame_bgr, hue_center, hue_tol, sat_min, val_min, min_height_frac);
    if (a.box && do_ocr) {
        cv::Mat gray;
        cv::cvtColor(frame_bgr, gray, cv::COLOR_BGR2GRAY);
        a.letter = recognition::ocr_box_letter(gray, *a.box);
    }
    return a;
}

}  // namespace detection
