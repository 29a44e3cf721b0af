// The row reading entry points on any decoded image. The input is the image
// itself, not a file, so that the image decoders are not what is tested:
// a width and a height (one byte each, 1-256), the two colour thresholds, then
// the pixels (BGR, repeated when the input is shorter).

#include <cstdint>
#include <cstdlib>

#include <opencv2/core.hpp>

#include "detection/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const int w = data[0] + 1, h = data[1] + 1;
    const int val_min = data[2], sat_max = data[3];
    const std::uint8_t* px = data + 4;
    const std::size_t n = size - 4;
    cv::Mat frame(h, w, CV_8UC3);
    std::size_t at = 0;
    for (int y = 0; y < h; ++y) {
        auto* row = frame.ptr<std::uint8_t>(y);
        for (int x = 0; x < w * 3; ++x) {
            row[x] = px[at];
            if (++at == n) at = 0;
        }
    }
    auto full = detection::detect_sequence(frame, val_min, sat_max, false);
    auto fast = detection::detect_letters_scoped(frame, val_min, sat_max, false, true);
    // Boxes may reach past the frame, and a slot whose glyph cannot be boxed
    // whole has an empty box, which is never read; every box has its one
    // letter entry.
    for (const auto* r : {&full, &fast}) {
        if (r->letters.size() != r->boxes.size()) std::abort();
        for (std::size_t i = 0; i < r->boxes.size(); ++i) {
            const auto& b = r->boxes[i];
            if (b.width < 0 || b.height < 0) std::abort();
            if ((b.width == 0 || b.height == 0) && r->letters[i]) std::abort();
        }
    }
    if (auto rect = detection::locate_row_bbox(frame, val_min, sat_max)) {
        // The rectangle narrows the capture: it lies within the frame.
        if ((*rect & cv::Rect(0, 0, w, h)) != *rect || rect->area() <= 0) std::abort();
    }
    return 0;
}
