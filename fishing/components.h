#pragma once
// 8-connected components of a sparse 0/non-0 mask, found from its runs of set
// pixels: the work follows the set pixels rather than the whole image, and
// needs no threads.

#include <vector>

#include <opencv2/core.hpp>

namespace fishing::detail {

// A run of set pixels on one row, columns x0 to x1 inclusive.
struct Run {
    int y, x0, x1;
};

struct Component {
    int left, top, width, height;
    int area;
    std::vector<Run> runs;  // top to bottom
};

// The components of a CV_8U mask in the order of their first pixel in raster
// order (top row first, then left to right).
std::vector<Component> mask_components(const cv::Mat& mask);

// The pixel count of a component with its holes filled: every pixel that the
// background outside it cannot reach (4-connected, as 8-connected ink goes).
int filled_area(const Component& c);

}  // namespace fishing::detail
