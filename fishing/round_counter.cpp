#include "fishing/detector.h"

namespace fishing {

void Detector::_read_round(const cv::Mat&) {}

}  // namespace fishing
