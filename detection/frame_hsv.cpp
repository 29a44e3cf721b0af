#include "detection/frame_hsv.h"

#include <array>
#include <cstdint>

#include <immintrin.h>

#include <opencv2/imgproc.hpp>

#include "detection/plate.h"

namespace detection::detail {

namespace {

// The image library's 8-bit BGR-to-HSV rule, in its fixed point: hue 0-179,
// saturation and value 0-255, the divisions by value and by the spread done
// by multiplying with tables of rounded reciprocals (12 fraction bits).
constexpr int HSV_SHIFT = 12;

struct Tables {
    alignas(32) std::array<std::int32_t, 256> sdiv{};
    alignas(32) std::array<std::int32_t, 256> hdiv{};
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
    if (h < 0) h += 180;
    return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(v)};
}

std::uint8_t ink_of(int v, int s) { return (v > INK_V_MIN && s < INK_S_MAX) ? 255 : 0; }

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

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The tables' entries for eight indices, by division instead of a lookup:
// num / i in single precision rounded to the nearest integer is the table's
// double-precision rounding for every i of 1 to 255 (the tests compare every
// colour). An index of 0 only ever meets a zero numerator; its entry is taken
// as num.
constexpr float SDIV_NUM = 255 << HSV_SHIFT;          // sdiv[i] = round(num / i)
constexpr float HDIV_NUM = (180 << HSV_SHIFT) / 6.0f;  // hdiv[i] = round(num / i)

__attribute__((target("avx2"))) inline __m256i reciprocal(float num, __m256i i) {
    const __m256 q = _mm256_div_ps(_mm256_set1_ps(num), _mm256_cvtepi32_ps(_mm256_max_epi32(i, _mm256_set1_epi32(1))));
    return _mm256_cvttps_epi32(_mm256_round_ps(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// Eight pixels' hue, saturation and value in 32-bit lanes.
__attribute__((target("avx2"))) inline void hsv8(__m256i b, __m256i g, __m256i r, __m256i& h, __m256i& s,
                                                 __m256i& v) {
    const __m256i half = _mm256_set1_epi32(1 << (HSV_SHIFT - 1));
    v = _mm256_max_epi32(b, _mm256_max_epi32(g, r));
    const __m256i diff = _mm256_sub_epi32(v, _mm256_min_epi32(b, _mm256_min_epi32(g, r)));
    const __m256i sd = reciprocal(SDIV_NUM, v);
    s = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(diff, sd), half), HSV_SHIFT);
    const __m256i d2 = _mm256_add_epi32(diff, diff);
    const __m256i on_r = _mm256_sub_epi32(g, b);
    const __m256i on_g = _mm256_add_epi32(_mm256_sub_epi32(b, r), d2);
    const __m256i on_b = _mm256_add_epi32(_mm256_sub_epi32(r, g), _mm256_add_epi32(d2, d2));
    // The value's own channel picks the sector, red first, then green.
    __m256i hn = _mm256_blendv_epi8(on_b, on_g, _mm256_cmpeq_epi32(v, g));
    hn = _mm256_blendv_epi8(hn, on_r, _mm256_cmpeq_epi32(v, r));
    const __m256i hd = reciprocal(HDIV_NUM, diff);
    h = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(hn, hd), half), HSV_SHIFT);
    h = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), h), _mm256_set1_epi32(180)));
}

// Sixteen 32-bit lanes (two halves of eight) to sixteen bytes, in order.
__attribute__((target("avx2"))) inline __m128i bytes16(__m256i lo, __m256i hi) {
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

__attribute__((target("avx2"))) void convert_avx2(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s_plane,
                                                  cv::Mat& v_plane, cv::Mat& ink) {
    const Tables& t = tables();
    const Shuffles& sh = shuffles();
    __m128i split[3][3], merge[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            split[a][b] = _mm_load_si128(reinterpret_cast<const __m128i*>(sh.split[a][b]));
            merge[a][b] = _mm_load_si128(reinterpret_cast<const __m128i*>(sh.merge[a][b]));
        }
    const __m128i v_min = _mm_set1_epi8(static_cast<char>(INK_V_MIN + 1));
    const __m128i s_max = _mm_set1_epi8(static_cast<char>(INK_S_MAX - 1));
    for (int y = 0; y < bgr.rows; ++y) {
        const std::uint8_t* src = bgr.ptr<std::uint8_t>(y);
        std::uint8_t* dst = hsv.ptr<std::uint8_t>(y);
        std::uint8_t* sp = s_plane.ptr<std::uint8_t>(y);
        std::uint8_t* vp = v_plane.ptr<std::uint8_t>(y);
        std::uint8_t* ip = ink.ptr<std::uint8_t>(y);
        int x = 0;
        for (; x + 16 <= bgr.cols; x += 16) {
            const std::uint8_t* p = src + 3 * x;
            const __m128i c[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
            __m128i plane[3];
            for (int k = 0; k < 3; ++k)
                plane[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c[0], split[k][0]), _mm_shuffle_epi8(c[1], split[k][1])),
                                        _mm_shuffle_epi8(c[2], split[k][2]));
            __m256i h[2], s[2], v[2];
            for (int half = 0; half < 2; ++half) {
                const __m128i pb = half ? _mm_srli_si128(plane[0], 8) : plane[0];
                const __m128i pg = half ? _mm_srli_si128(plane[1], 8) : plane[1];
                const __m128i pr = half ? _mm_srli_si128(plane[2], 8) : plane[2];
                hsv8(_mm256_cvtepu8_epi32(pb), _mm256_cvtepu8_epi32(pg), _mm256_cvtepu8_epi32(pr), h[half], s[half],
                     v[half]);
            }
            const __m128i out[3] = {bytes16(h[0], h[1]), bytes16(s[0], s[1]), bytes16(v[0], v[1])};
            for (int j = 0; j < 3; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x + 16 * j),
                                 _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(out[0], merge[j][0]),
                                                           _mm_shuffle_epi8(out[1], merge[j][1])),
                                              _mm_shuffle_epi8(out[2], merge[j][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sp + x), out[1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(vp + x), out[2]);
            // Unsigned v > INK_V_MIN and s < INK_S_MAX as byte minima and
            // maxima: max(v, INK_V_MIN + 1) == v and min(s, INK_S_MAX - 1) == s.
            const __m128i v_above = _mm_cmpeq_epi8(_mm_max_epu8(out[2], v_min), out[2]);
            const __m128i s_below = _mm_cmpeq_epi8(_mm_min_epu8(out[1], s_max), out[1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ip + x), _mm_and_si128(v_above, s_below));
        }
        for (; x < bgr.cols; ++x) {
            const std::uint8_t* p = src + 3 * x;
            const Hsv o = hsv_of(p[0], p[1], p[2], t);
            dst[3 * x] = o.h;
            dst[3 * x + 1] = o.s;
            dst[3 * x + 2] = o.v;
            sp[x] = o.s;
            vp[x] = o.v;
            ip[x] = ink_of(o.v, o.s);
        }
    }
}

bool have_avx512() {
#ifdef _WIN32
    // The Windows compiler does not align the stack for 64-byte spills.
    return false;
#else
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
#endif
}

// The same with sixteen 32-bit lanes: one register per channel for a block.
// Every operation takes a full mask (the compiler's unmasked forms of some of
// them warn falsely of uninitialised values).
constexpr __mmask16 ALL = 0xFFFF;

__attribute__((target("avx512f"))) inline __m512i reciprocal16(float num, __m512i i) {
    const __m512 d = _mm512_maskz_cvtepi32_ps(ALL, _mm512_maskz_max_epi32(ALL, i, _mm512_set1_epi32(1)));
    const __m512 q = _mm512_div_ps(_mm512_set1_ps(num), d);
    return _mm512_maskz_cvttps_epi32(ALL, _mm512_maskz_roundscale_ps(ALL, q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

__attribute__((target("avx512f"))) void convert_avx512(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s_plane,
                                                      cv::Mat& v_plane, cv::Mat& ink) {
    const Tables& t = tables();
    const Shuffles& sh = shuffles();
    __m128i split[3][3], merge[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            split[a][b] = _mm_load_si128(reinterpret_cast<const __m128i*>(sh.split[a][b]));
            merge[a][b] = _mm_load_si128(reinterpret_cast<const __m128i*>(sh.merge[a][b]));
        }
    const __m512i half = _mm512_set1_epi32(1 << (HSV_SHIFT - 1));
    const __m512i zero = _mm512_setzero_si512();
    for (int y = 0; y < bgr.rows; ++y) {
        const std::uint8_t* src = bgr.ptr<std::uint8_t>(y);
        std::uint8_t* dst = hsv.ptr<std::uint8_t>(y);
        std::uint8_t* sp = s_plane.ptr<std::uint8_t>(y);
        std::uint8_t* vp = v_plane.ptr<std::uint8_t>(y);
        std::uint8_t* ip = ink.ptr<std::uint8_t>(y);
        int x = 0;
        for (; x + 16 <= bgr.cols; x += 16) {
            const std::uint8_t* p = src + 3 * x;
            const __m128i c[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
            __m512i ch[3];
            for (int k = 0; k < 3; ++k)
                ch[k] = _mm512_maskz_cvtepu8_epi32(
                    ALL, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c[0], split[k][0]), _mm_shuffle_epi8(c[1], split[k][1])),
                                      _mm_shuffle_epi8(c[2], split[k][2])));
            const __m512i b = ch[0], g = ch[1], r = ch[2];
            const __m512i v = _mm512_maskz_max_epi32(ALL, b, _mm512_maskz_max_epi32(ALL, g, r));
            const __m512i diff = _mm512_sub_epi32(v, _mm512_maskz_min_epi32(ALL, b, _mm512_maskz_min_epi32(ALL, g, r)));
            const __m512i s = _mm512_maskz_srai_epi32(
                ALL, _mm512_add_epi32(_mm512_mullo_epi32(diff, reciprocal16(SDIV_NUM, v)), half), HSV_SHIFT);
            const __m512i d2 = _mm512_add_epi32(diff, diff);
            __m512i hn = _mm512_add_epi32(_mm512_sub_epi32(r, g), _mm512_add_epi32(d2, d2));
            hn = _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(v, g), hn, _mm512_add_epi32(_mm512_sub_epi32(b, r), d2));
            hn = _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(v, r), hn, _mm512_sub_epi32(g, b));
            __m512i h = _mm512_maskz_srai_epi32(
                ALL, _mm512_add_epi32(_mm512_mullo_epi32(hn, reciprocal16(HDIV_NUM, diff)), half), HSV_SHIFT);
            h = _mm512_mask_add_epi32(h, _mm512_cmplt_epi32_mask(h, zero), h, _mm512_set1_epi32(180));
            const __m128i out[3] = {_mm512_maskz_cvtepi32_epi8(ALL, h), _mm512_maskz_cvtepi32_epi8(ALL, s),
                                    _mm512_maskz_cvtepi32_epi8(ALL, v)};
            for (int j = 0; j < 3; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x + 16 * j),
                                 _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(out[0], merge[j][0]),
                                                           _mm_shuffle_epi8(out[1], merge[j][1])),
                                              _mm_shuffle_epi8(out[2], merge[j][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sp + x), out[1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(vp + x), out[2]);
            const __mmask16 is_ink = _mm512_mask_cmplt_epi32_mask(
                _mm512_cmpgt_epi32_mask(v, _mm512_set1_epi32(INK_V_MIN)), s, _mm512_set1_epi32(INK_S_MAX));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ip + x),
                             _mm512_maskz_cvtepi32_epi8(ALL, _mm512_maskz_mov_epi32(is_ink, _mm512_set1_epi32(255))));
        }
        for (; x < bgr.cols; ++x) {
            const std::uint8_t* p = src + 3 * x;
            const Hsv o = hsv_of(p[0], p[1], p[2], t);
            dst[3 * x] = o.h;
            dst[3 * x + 1] = o.s;
            dst[3 * x + 2] = o.v;
            sp[x] = o.s;
            vp[x] = o.v;
            ip[x] = ink_of(o.v, o.s);
        }
    }
}

}  // namespace

bool hsv_path_available(HsvPath path) {
    switch (path) {
        case HsvPath::plain: return true;
        case HsvPath::avx2: return have_avx2();
        case HsvPath::avx512: return have_avx512();
    }
    return false;
}

void bgr_to_hsv_planes(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v, cv::Mat& ink) {
    bgr_to_hsv_planes(bgr, hsv, s, v, ink,
                      have_avx512() ? HsvPath::avx512 : have_avx2() ? HsvPath::avx2 : HsvPath::plain);
}

void bgr_to_hsv_planes(const cv::Mat& bgr, cv::Mat& hsv, cv::Mat& s, cv::Mat& v, cv::Mat& ink, HsvPath path) {
    CV_Assert(bgr.type() == CV_8UC3);
    hsv.create(bgr.size(), CV_8UC3);
    s.create(bgr.size(), CV_8UC1);
    v.create(bgr.size(), CV_8UC1);
    ink.create(bgr.size(), CV_8UC1);
    if (!hsv_path_available(path)) path = HsvPath::plain;
    if (path == HsvPath::avx512) {
        convert_avx512(bgr, hsv, s, v, ink);
        return;
    }
    if (path == HsvPath::avx2) {
        convert_avx2(bgr, hsv, s, v, ink);
        return;
    }
    const Tables& t = tables();
    for (int y = 0; y < bgr.rows; ++y) {
        const std::uint8_t* src = bgr.ptr<std::uint8_t>(y);
        std::uint8_t* dst = hsv.ptr<std::uint8_t>(y);
        std::uint8_t* sp = s.ptr<std::uint8_t>(y);
        std::uint8_t* vp = v.ptr<std::uint8_t>(y);
        std::uint8_t* ip = ink.ptr<std::uint8_t>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            const Hsv o = hsv_of(src[3 * x], src[3 * x + 1], src[3 * x + 2], t);
            dst[3 * x] = o.h;
            dst[3 * x + 1] = o.s;
            dst[3 * x + 2] = o.v;
            sp[x] = o.s;
            vp[x] = o.v;
            ip[x] = ink_of(o.v, o.s);
        }
    }
}

}  // namespace detection::detail
