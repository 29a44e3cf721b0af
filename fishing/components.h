#pragma once
// 8-connected components of a sparse 0/non-0 mask, found from its runs of set
// pixels: the work follows the set pixels rather than the whole image, and
// needs no threads.

#include <vector>

#include <opencv2/core.hpp>

namespace fishing::detail {

struct Component {
    int left, top, width, height;
    int area;
};

// The components of a CV_8U mask in the order of their first pixel in raster
// order (top row first, then left to right).
std::vector<Component> mask_components(const cv::Mat& mask);

}  // namespace fishing::detail
