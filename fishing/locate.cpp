#include "fishing/detector.h"

namespace fishing {

bool Detector::locate(const cv::Mat&) { return false; }

}  // namespace fishing
