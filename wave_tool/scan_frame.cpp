#include "wave_tool/scan_frame.h"

#include <algorithm>

namespace wave_tool {

std::array<platform::Region, 4> scan_frame_strips(const platform::Region& r) {
    // A line of width 3 centred on x = 2 covers the pixels 1 to 3; centred on
    // x = width - 2 it covers width - 3 to width - 1. The same holds
    // vertically, so the outline spans 1 .. width - 1 and 1 .. height - 1.
    const int line = SCAN_FRAME_LINE;
    int span_w = std::max(1, r.width - 1);
    int span_h = std::max(1, r.height - 1);
    int x0 = r.left + 1, y0 = r.top + 1;
    int x1 = r.left + std::max(1, r.width - line);
    int y1 = r.top + std::max(1, r.height - line);
    return {platform::Region{x0, y0, span_w, line}, platform::Region{x0, y1, span_w, line},
            platform::Region{x0, y0, line, span_h}, platform::Region{x1, y0, line, span_h}};
}

std::string geometry_text(const platform::Region& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.left) + "+" +
           std::to_string(r.top);
}

}  // namespace wave_tool
