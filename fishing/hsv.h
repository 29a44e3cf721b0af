#pragma once
// The 8-bit BGR -> HSV conversion of one pixel, exactly as the image library's
// cvtColor(COLOR_BGR2HSV) computes it (hue 0-179), so that a search can test a
// few pixels without converting a whole band.

#include <cmath>

namespace fishing::detail {

struct Hsv8 {
    int h, s, v;
};

// The library's division tables: 255 / v and 30 / diff in 12-bit fixed point.
struct HsvTables {
    int sdiv[256];
    int hdiv[256];
    HsvTables() {
        sdiv[0] = hdiv[0] = 0;
        for (int i = 1; i < 256; ++i) {
            sdiv[i] = static_cast<int>(std::lrint((255 << 12) / static_cast<double>(i)));
            hdiv[i] = static_cast<int>(std::lrint((180 << 12) / (6.0 * i)));
        }
    }
};

inline const HsvTables& hsv_tables() {
    static const HsvTables t;
    return t;
}

inline Hsv8 bgr_to_hsv(int b, int g, int r) {
    constexpr int shift = 12;
    const HsvTables& t = hsv_tables();
    int v = b > g ? b : g;
    v = v > r ? v : r;
    int vmin = b < g ? b : g;
    vmin = vmin < r ? vmin : r;
    const int diff = v - vmin;
    const int sdiv = t.sdiv[v];
    const int hdiv = t.hdiv[diff];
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

// The centre disc's red: saturation >= 120, value >= 70 and hue <= 10 or >= 170.
// Such a hue needs the red channel to be the largest, and the saturation is
// diff * 255 / v to within 0.04 before it is rounded, so most pixels are
// settled without the full conversion.
inline bool is_disc_red(int b, int g, int r) {
    if (r < 70 || r < g || r < b) return false;
    if ((r - (g < b ? g : b)) * 255 < 119 * r) return false;
    const Hsv8 p = bgr_to_hsv(b, g, r);
    return p.s >= 120 && p.v >= 70 && (p.h <= 10 || p.h >= 170);
}

}  // namespace fishing::detail
