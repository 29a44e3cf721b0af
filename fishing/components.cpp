#include "fishing/components.h"

#include <algorithm>
#include <numeric>

#include <opencv2/imgproc.hpp>

namespace fishing::detail {

namespace {

int find_root(std::vector<int>& parent, int i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
        int& p = parent[static_cast<std::size_t>(i)];
        p = parent[static_cast<std::size_t>(p)];  // path halving
        i = p;
    }
    return i;
}

}  // namespace

std::vector<Component> mask_components(const cv::Mat& mask) {
    CV_Assert(mask.type() == CV_8U);
    std::vector<Run> runs;
    std::vector<int> parent;
    std::size_t prev_begin = 0, prev_end = 0;
    for (int y = 0; y < mask.rows; ++y) {
        const auto* row = mask.ptr<unsigned char>(y);
        const std::size_t cur_begin = runs.size();
        std::size_t j = prev_begin;
        for (int x = 0; x < mask.cols;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < mask.cols && row[x]) ++x;
            const Run r{y, x0, x - 1};
            const int id = static_cast<int>(runs.size());
            runs.push_back(r);
            parent.push_back(id);
            // Runs of the row above that touch this one, diagonals included.
            while (j < prev_end && runs[j].x1 < r.x0 - 1) ++j;
            for (std::size_t k = j; k < prev_end && runs[k].x0 <= r.x1 + 1; ++k) {
                const int a = find_root(parent, id), b = find_root(parent, static_cast<int>(k));
                // The root is always the earliest run, so roots come in raster order.
                if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
            }
        }
        prev_begin = cur_begin;
        prev_end = runs.size();
    }

    std::vector<int> slot(runs.size(), -1);
    std::vector<Component> out;
    std::vector<int> right, bottom;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int root = find_root(parent, static_cast<int>(i));
        int& s = slot[static_cast<std::size_t>(root)];
        const Run& r = runs[i];
        if (s < 0) {
            s = static_cast<int>(out.size());
            out.push_back({r.x0, r.y, 0, 0, 0, {}});
            right.push_back(r.x1);
            bottom.push_back(r.y);
        }
        auto& c = out[static_cast<std::size_t>(s)];
        c.left = std::min(c.left, r.x0);
        right[static_cast<std::size_t>(s)] = std::max(right[static_cast<std::size_t>(s)], r.x1);
        bottom[static_cast<std::size_t>(s)] = std::max(bottom[static_cast<std::size_t>(s)], r.y);
        c.area += r.x1 - r.x0 + 1;
        c.runs.push_back(r);
    }
    for (std::size_t s = 0; s < out.size(); ++s) {
        out[s].width = right[s] - out[s].left + 1;
        out[s].height = bottom[s] - out[s].top + 1;
    }
    return out;
}

int filled_area(const Component& c) {
    // The component on a one-pixel frame of background, flooded from outside.
    cv::Mat m = cv::Mat::zeros(c.height + 2, c.width + 2, CV_8U);
    for (const Run& r : c.runs) {
        auto* row = m.ptr<unsigned char>(r.y - c.top + 1);
        std::fill(row + (r.x0 - c.left + 1), row + (r.x1 - c.left + 2), 255);
    }
    cv::floodFill(m, cv::Point(0, 0), 128, nullptr, 0, 0, 4);
    return m.rows * m.cols - cv::countNonZero(m == 128);
}

}  // namespace fishing::detail
