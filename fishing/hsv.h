#pragma once
// The 8-bit BGR -> HSV conversion of one pixel, exactly as the image library's
// cvtColor(COLOR_BGR2HSV) computes it (hue 0-179), so that a search can test a
// few pixels without converting a whole band.

#include <cmath>

namespace fishing::detail {

struct Hsv8 {
    int h, s, v;
};

inline Hsv8 bgr_to_hsv(int b, int g, int r) {
    constexpr int shift = 12;
    int v = b > g ? b : g;
    v = v > r ? v : r;
    int vmin = b < g ? b : g;
    vmin = vmin < r ? vmin : r;
    const int diff = v - vmin;
    const int sdiv = v == 0 ? 0 : static_cast<int>(std::lrint((255 << shift) / static_cast<double>(v)));
    const int hdiv = diff == 0 ? 0 : static_cast<int>(std::lrint((180 << shift) / (6.0 * diff)));
    const int s = (diff * sdiv + (1 << (shift - 1))) >> shift;
    int h;
    if (v == r)
        h = g - b;
    else if (v == g)
        h = b - r + 2 * diff;
    else
        h = r - g + 4 * diff;
    h = (h * hdiv + (1 << (shift - 1))) >> shift;
    if (h < 0) h += 180;
    return {h, s, v};
}

}  // namespace fishing::detail
