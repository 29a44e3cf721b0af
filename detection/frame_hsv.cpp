#include "detection/frame_hsv.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <immintrin.h>

#include <opencv2/imgproc.hpp>

#include "core/cpu.h"
#include "detection/plate.h"

namespace detection::detail {

namespace {

// The image library's 8-bit BGR-to-HSV rule, in its fixed point: hue 0-179,
// saturation and value 0-255, the divisions by value and by the spread done
// by multiplying with tables of rounded reciprocals (12 fraction bits).
constexpr int HSV_SHIFT = 12;

struct Tables {
    std::array<std::int32_t, 256> sdiv{};
    std::array<std::int32_t, 256> hdiv{};
    Tables() {
        for (int i = 1; i < 256; ++i) {
            sdiv[static_cast<std::size_t>(i)] = cv::saturate_cast<int>((255 << HSV_SHIFT) / (1. * i));
            hdiv[static_cast<std::size_t>(i)] = cv::saturate_cast<int>((180 << HSV_SHIFT) / (6. * i));
        }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

struct Hsv {
    std::uint8_t h, s, v;
};

Hsv hsv_of(int b, int g, int r, const Tables& t) {
    const int v = std::max(b, std::max(g, r));
    const int vmin = std::min(b, std::min(g, r));
    const int diff = v - vmin;
    const int s = (diff * t.sdiv[static_cast<std::size_t>(v)] + (1 << (HSV_SHIFT - 1))) >> HSV_SHIFT;
    int h = v == r ? g - b : v == g ? b - r + 2 * diff : r - g + 4 * diff;
    h = (h * t.hdiv[static_cast<std::size_t>(diff)] + (1 << (HSV_SHIFT - 1))) >> HSV_SHIFT;
    if (h < 0)
        h += 180;
    return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(v)};
}

std::uint8_t ink_of(int v, int s) {
    return (v > INK_V_MIN && s < INK_S_MAX) ? 255 : 0;
}

// Byte shuffles between 16 interleaved pixels (three 16-byte pieces) and their
// three 16-byte planes: for plane c and piece j, where each byte comes from.
struct Shuffles {
    alignas(16) std::int8_t split[3][3][16];  // [plane][piece]: piece byte for each plane byte
    alignas(16) std::int8_t merge[3][3][16];  // [piece][plane]: plane byte for each piece byte
    Shuffles() {
        for (auto* m : {&split, &merge})
            for (auto& a : *m)
                for (auto& b : a)
                    for (auto& x : b) x = -1;
        for (int k = 0; k < 16; ++k)
            for (int c = 0; c < 3; ++c) {
                const int at = 3 * k + c;
                split[c][at / 16][k] = static_cast<std::int8_t>(at % 16);
                merge[at / 16][c][at % 16] = static_cast<std::int8_t>(k);
            }
    }
};
const Shuffles& shuffles() {
    static const Shuffles s;
    return s;
}

// The shuffles in registers, and where one row's bytes are.
struct Lanes {
    __m128i split[3][3];
    __m128i merge[3][3];
};

__attribute__((target("avx2"))) inline Lanes load_lanes() {
    const Shuffles& sh = shuffles();
    Lanes l;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            l.split[a][b] = _mm_load_si128(reinterpret_cast<const __m128i*>(sh.split[a][b]));
            l.merge[a][b] = _mm_load_si128(reinterpret_cast<const __m128i*>(sh.merge[a][b]));
        }
    return l;
}

struct RowBytes {
    const std::uint8_t* src;
    std::uint8_t* hsv;
    std::uint8_t* s;
    std::uint8_t* v;
    std::uint8_t* ink;
};

RowBytes row_bytes(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v, cv::Mat& ink, int y) {
    return {bgr.ptr<std::uint8_t>(y), hsv.ptr<std::uint8_t>(y), s.ptr<std::uint8_t>(y),
            v.ptr<std::uint8_t>(y), ink.ptr<std::uint8_t>(y)};
}

// Pixels x0 and on, one at a time.
void plain_pixels(const RowBytes& r, int x0, int cols) {
    const Tables& t = tables();
    for (int x = x0; x < cols; ++x) {
        const std::uint8_t* p = r.src + 3 * x;
        const Hsv o = hsv_of(p[0], p[1], p[2], t);
        r.hsv[3 * x] = o.h;
        r.hsv[3 * x + 1] = o.s;
        r.hsv[3 * x + 2] = o.v;
        r.s[x] = o.s;
        r.v[x] = o.v;
        r.ink[x] = ink_of(o.v, o.s);
    }
}

// The blue, green and red bytes of 16 pixels from x on.
__attribute__((target("avx2"))) inline void split16(const Lanes& l, const RowBytes& r, int x, __m128i ch[3]) {
    const std::uint8_t* p = r.src + 3 * x;
    const __m128i c[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    for (int k = 0; k < 3; ++k)
        ch[k] = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(c[0], l.split[k][0]), _mm_shuffle_epi8(c[1], l.split[k][1])),
            _mm_shuffle_epi8(c[2], l.split[k][2]));
}

// The hue, saturation and value bytes of 16 pixels into the HSV image, the
// planes and the ink mask. The ink test on unsigned bytes as minima and
// maxima: max(v, INK_V_MIN + 1) == v and min(s, INK_S_MAX - 1) == s.
__attribute__((target("avx2"))) inline void store16(const Lanes& l, const RowBytes& r, int x,
                                                    const __m128i hsv[3]) {
    for (int j = 0; j < 3; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.hsv + 3 * x + 16 * j),
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(hsv[0], l.merge[j][0]),
                                                   _mm_shuffle_epi8(hsv[1], l.merge[j][1])),
                                      _mm_shuffle_epi8(hsv[2], l.merge[j][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.s + x), hsv[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.v + x), hsv[2]);
    const __m128i v_above =
        _mm_cmpeq_epi8(_mm_max_epu8(hsv[2], _mm_set1_epi8(static_cast<char>(INK_V_MIN + 1))), hsv[2]);
    const __m128i s_below =
        _mm_cmpeq_epi8(_mm_min_epu8(hsv[1], _mm_set1_epi8(static_cast<char>(INK_S_MAX - 1))), hsv[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.ink + x), _mm_and_si128(v_above, s_below));
}

// The tables' entries for eight indices, by division instead of a lookup:
// num / i in single precision rounded to the nearest integer is the table's
// double-precision rounding for every i of 1 to 255 (the tests compare every
// colour). An index of 0 only ever meets a zero numerator; its entry is taken
// as num.
constexpr float SDIV_NUM = 255 << HSV_SHIFT;           // sdiv[i] = round(num / i)
constexpr float HDIV_NUM = (180 << HSV_SHIFT) / 6.0f;  // hdiv[i] = round(num / i)

__attribute__((target("avx2"))) inline __m256i reciprocal(float num, __m256i i) {
    const __m256 q =
        _mm256_div_ps(_mm256_set1_ps(num), _mm256_cvtepi32_ps(_mm256_max_epi32(i, _mm256_set1_epi32(1))));
    return _mm256_cvttps_epi32(_mm256_round_ps(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// Eight pixels' hue, saturation and value in 32-bit lanes.
__attribute__((target("avx2"))) inline void hsv8(__m256i b, __m256i g, __m256i r, __m256i& h, __m256i& s,
                                                 __m256i& v) {
    const __m256i half = _mm256_set1_epi32(1 << (HSV_SHIFT - 1));
    v = _mm256_max_epi32(b, _mm256_max_epi32(g, r));
    const __m256i diff = _mm256_sub_epi32(v, _mm256_min_epi32(b, _mm256_min_epi32(g, r)));
    s = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(diff, reciprocal(SDIV_NUM, v)), half),
                          HSV_SHIFT);
    const __m256i d2 = _mm256_add_epi32(diff, diff);
    const __m256i on_r = _mm256_sub_epi32(g, b);
    const __m256i on_g = _mm256_add_epi32(_mm256_sub_epi32(b, r), d2);
    const __m256i on_b = _mm256_add_epi32(_mm256_sub_epi32(r, g), _mm256_add_epi32(d2, d2));
    // The value's own channel picks the sector, red first, then green.
    __m256i hn = _mm256_blendv_epi8(on_b, on_g, _mm256_cmpeq_epi32(v, g));
    hn = _mm256_blendv_epi8(hn, on_r, _mm256_cmpeq_epi32(v, r));
    h = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(hn, reciprocal(HDIV_NUM, diff)), half),
                          HSV_SHIFT);
    h = _mm256_add_epi32(
        h, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), h), _mm256_set1_epi32(180)));
}

// Sixteen 32-bit lanes (two halves of eight) to sixteen bytes, in order.
__attribute__((target("avx2"))) inline __m128i bytes16(__m256i lo, __m256i hi) {
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

__attribute__((target("avx2"))) void convert_avx2(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v,
                                                  cv::Mat& ink) {
    const Lanes l = load_lanes();
    for (int y = 0; y < bgr.rows; ++y) {
        const RowBytes r = row_bytes(bgr, hsv, s, v, ink, y);
        int x = 0;
        for (; x + 16 <= bgr.cols; x += 16) {
            __m128i ch[3];
            split16(l, r, x, ch);
            __m256i h[2], sat[2], val[2];
            hsv8(_mm256_cvtepu8_epi32(ch[0]), _mm256_cvtepu8_epi32(ch[1]), _mm256_cvtepu8_epi32(ch[2]), h[0],
                 sat[0], val[0]);
            hsv8(_mm256_cvtepu8_epi32(_mm_srli_si128(ch[0], 8)),
                 _mm256_cvtepu8_epi32(_mm_srli_si128(ch[1], 8)),
                 _mm256_cvtepu8_epi32(_mm_srli_si128(ch[2], 8)), h[1], sat[1], val[1]);
            const __m128i out[3] = {bytes16(h[0], h[1]), bytes16(sat[0], sat[1]), bytes16(val[0], val[1])};
            store16(l, r, x, out);
        }
        plain_pixels(r, x, bgr.cols);
    }
}

// The same with sixteen 32-bit lanes: one register per channel for a block.
// Every operation takes a full mask (the compiler's unmasked forms of some of
// them warn falsely of uninitialised values).
constexpr __mmask16 ALL = 0xFFFF;

__attribute__((target("avx512f"))) inline __m512i reciprocal16(float num, __m512i i) {
    const __m512 d = _mm512_maskz_cvtepi32_ps(ALL, _mm512_maskz_max_epi32(ALL, i, _mm512_set1_epi32(1)));
    const __m512 q = _mm512_div_ps(_mm512_set1_ps(num), d);
    return _mm512_maskz_cvttps_epi32(
        ALL, _mm512_maskz_roundscale_ps(ALL, q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

__attribute__((target("avx512f"))) void convert_avx512(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s,
                                                       cv::Mat& v, cv::Mat& ink) {
    const Lanes l = load_lanes();
    const __m512i half = _mm512_set1_epi32(1 << (HSV_SHIFT - 1));
    for (int y = 0; y < bgr.rows; ++y) {
        const RowBytes r = row_bytes(bgr, hsv, s, v, ink, y);
        int x = 0;
        for (; x + 16 <= bgr.cols; x += 16) {
            __m128i ch[3];
            split16(l, r, x, ch);
            const __m512i b = _mm512_maskz_cvtepu8_epi32(ALL, ch[0]);
            const __m512i g = _mm512_maskz_cvtepu8_epi32(ALL, ch[1]);
            const __m512i rd = _mm512_maskz_cvtepu8_epi32(ALL, ch[2]);
            const __m512i val = _mm512_maskz_max_epi32(ALL, b, _mm512_maskz_max_epi32(ALL, g, rd));
            const __m512i diff =
                _mm512_sub_epi32(val, _mm512_maskz_min_epi32(ALL, b, _mm512_maskz_min_epi32(ALL, g, rd)));
            const __m512i sat = _mm512_maskz_srai_epi32(
                ALL, _mm512_add_epi32(_mm512_mullo_epi32(diff, reciprocal16(SDIV_NUM, val)), half),
                HSV_SHIFT);
            const __m512i d2 = _mm512_add_epi32(diff, diff);
            __m512i hn = _mm512_add_epi32(_mm512_sub_epi32(rd, g), _mm512_add_epi32(d2, d2));
            hn = _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(val, g), hn,
                                         _mm512_add_epi32(_mm512_sub_epi32(b, rd), d2));
            hn = _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(val, rd), hn, _mm512_sub_epi32(g, b));
            __m512i h = _mm512_maskz_srai_epi32(
                ALL, _mm512_add_epi32(_mm512_mullo_epi32(hn, reciprocal16(HDIV_NUM, diff)), half), HSV_SHIFT);
            h = _mm512_mask_add_epi32(h, _mm512_cmplt_epi32_mask(h, _mm512_setzero_si512()), h,
                                      _mm512_set1_epi32(180));
            const __m128i out[3] = {_mm512_maskz_cvtepi32_epi8(ALL, h), _mm512_maskz_cvtepi32_epi8(ALL, sat),
                                    _mm512_maskz_cvtepi32_epi8(ALL, val)};
            store16(l, r, x, out);
        }
        plain_pixels(r, x, bgr.cols);
    }
}

}  // namespace

bool hsv_path_available(HsvPath path) {
    switch (path) {
        case HsvPath::plain:
            return true;
        case HsvPath::avx2:
            return core::cpu_has_avx2();
        case HsvPath::avx512:
            return core::cpu_has_avx512();
    }
    return false;
}

void bgr_to_hsv_planes(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v, cv::Mat& ink) {
    bgr_to_hsv_planes(bgr, hsv, s, v, ink,
                      core::cpu_has_avx512() ? HsvPath::avx512
                      : core::cpu_has_avx2() ? HsvPath::avx2
                                             : HsvPath::plain);
}

void bgr_to_hsv_planes(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v, cv::Mat& ink, HsvPath path) {
    CV_Assert(bgr.type() == CV_8UC3);
    hsv.create(bgr.size(), CV_8UC3);
    s.create(bgr.size(), CV_8UC1);
    v.create(bgr.size(), CV_8UC1);
    ink.create(bgr.size(), CV_8UC1);
    if (!hsv_path_available(path))
        path = HsvPath::plain;
    if (path == HsvPath::avx512) {
        convert_avx512(bgr, hsv, s, v, ink);
        return;
    }
    if (path == HsvPath::avx2) {
        convert_avx2(bgr, hsv, s, v, ink);
        return;
    }
    for (int y = 0; y < bgr.rows; ++y) plain_pixels(row_bytes(bgr, hsv, s, v, ink, y), 0, bgr.cols);
}

}  // namespace detection::detail
