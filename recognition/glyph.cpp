#include "recognition/glyph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <immintrin.h>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "recognition/constants.h"

namespace recognition::detail {

std::optional<GlyphBitmap> _tight_glyph(const cv::Mat& gray, const Box& box, double margin) {
    auto cut = cut_glyph(gray, box, margin);
    if (!cut) return std::nullopt;
    return std::move(cut->bitmap);
}

namespace {

// The box padded by trunc(h * margin) on every side and cut to the image,
// Otsu-binarised with the strokes white; empty when the crop is empty.
struct BinCrop {
    cv::Mat bin;
    cv::Point origin;
};
BinCrop binarised_crop(const cv::Mat& gray, const Box& box, double margin) {
    // The padding comes from the box height on all four sides, also sideways.
    const std::int64_t m = core::trunc_int(static_cast<double>(box.height) * margin);
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{box.x} - m);
    const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{box.y} - m);
    const std::int64_t x1 = std::min<std::int64_t>(gray.cols, std::int64_t{box.x} + box.width + m);
    const std::int64_t y1 = std::min<std::int64_t>(gray.rows, std::int64_t{box.y} + box.height + m);
    if (x1 <= x0 || y1 <= y0) return {};
    const cv::Mat crop = gray(cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                       static_cast<int>(y1 - y0)));
    BinCrop out;
    out.origin = cv::Point(static_cast<int>(x0), static_cast<int>(y0));
    cv::threshold(crop, out.bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // The background covers most of a padded box: make it black whatever the
    // polarity of the tile, so strokes always come out white.
    if (cv::mean(out.bin)[0] > 127.0) cv::bitwise_not(out.bin, out.bin);
    return out;
}

bool inside(const cv::Rect& r, const cv::Mat& m) {
    return r.x > 0 && r.y > 0 && r.x + r.width < m.cols && r.y + r.height < m.rows;
}

}  // namespace

std::optional<GlyphCut> cut_glyph(const cv::Mat& gray, const Box& box, double margin) {
    BinCrop c = binarised_crop(gray, box, margin);
    if (c.bin.empty()) return std::nullopt;
    const auto r = largest_outer_rect(c.bin);
    if (!r || r->width <= 0 || r->height <= 0) return std::nullopt;
    GlyphCut cut;
    cut.bitmap = c.bin(*r);
    cut.rect = *r + c.origin;
    cut.whole = inside(*r, c.bin);
    return cut;
}

std::optional<cv::Rect> glyph_rect(const cv::Mat& gray, const Box& box, double margin) {
    BinCrop c = binarised_crop(gray, box, margin);
    if (c.bin.empty()) return std::nullopt;
    // The glyph is the largest white shape that lies inside the crop and fits
    // in the box. A tile's border ring around the glyph, or a piece of border
    // or plate edge reaching in from a side, fails one of the two; a thin
    // letter has fewer pixels than such a stroke, so it cannot be told by size.
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(c.bin, labels, stats, centroids, 8, CV_32S);
    int best = -1, best_any = -1;
    for (int i = 1; i < n; ++i) {
        const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (best_any < 0 || area > stats.at<int>(best_any, cv::CC_STAT_AREA)) best_any = i;
        if (!inside(r, c.bin) || r.width > box.width || r.height > box.height) continue;
        if (best < 0 || area > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    }
    if (best_any < 0) return std::nullopt;
    // Without such a shape, the glyph normalisation's own choice stands.
    if (best < 0) {
        const auto r = largest_outer_rect(c.bin);
        return r ? std::optional<cv::Rect>(*r + c.origin) : std::nullopt;
    }
    return cv::Rect(stats.at<int>(best, cv::CC_STAT_LEFT), stats.at<int>(best, cv::CC_STAT_TOP),
                    stats.at<int>(best, cv::CC_STAT_WIDTH), stats.at<int>(best, cv::CC_STAT_HEIGHT)) +
           c.origin;
}

std::optional<cv::Rect> largest_outer_rect(const cv::Mat& bin) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return std::nullopt;
    std::size_t best = 0;
    double best_area = -1.0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const double a = cv::contourArea(contours[i]);
        if (a > best_area) {  // the first of equal areas wins
            best_area = a;
            best = i;
        }
    }
    return cv::boundingRect(contours[best]);
}

std::optional<GlyphTemplate> _norm_template(const std::optional<GlyphBitmap>& glyph) {
    if (!glyph || glyph->empty()) return std::nullopt;
    const int gh = glyph->rows;
    const int gw = glyph->cols;
    const int side = std::max(gh, gw);
    cv::Mat square = cv::Mat::zeros(side, side, CV_8UC1);
    // Centred without stretching; an odd leftover goes below and to the right.
    glyph->copyTo(square(cv::Rect((side - gw) / 2, (side - gh) / 2, gw, gh)));
    cv::Mat small;
    cv::resize(square, small, cv::Size(TEMPLATE_SIZE, TEMPLATE_SIZE), 0, 0, cv::INTER_AREA);
    cv::Mat f;
    small.convertTo(f, CV_32F);

    float* p = f.ptr<float>(0);
    const int n = TEMPLATE_SIZE * TEMPLATE_SIZE;
    double sum = 0.0;
    if (small.type() == CV_8UC1 && small.isContinuous()) {
        // Whole numbers of 0 to 255: their sum is exact in any order, in
        // integers as in doubles.
        const std::uint8_t* q = small.ptr<std::uint8_t>(0);
        std::int64_t whole = 0;
        for (int i = 0; i < n; ++i) whole += q[i];
        sum = static_cast<double>(whole);
    } else {
        for (int i = 0; i < n; ++i) sum += p[i];
    }
    const float mu = static_cast<float>(sum / n);
    double sq = 0.0;
    for (int i = 0; i < n; ++i) {
        p[i] -= mu;
        sq += static_cast<double>(p[i]) * static_cast<double>(p[i]);
    }
    const double norm = std::sqrt(sq);
    if (norm < 1e-6) return std::nullopt;
    const float fn = static_cast<float>(norm);
    for (int i = 0; i < n; ++i) p[i] /= fn;
    return f;
}

// The dot product keeps one fixed summation order whatever the processor:
// four accumulators of eight lanes over blocks of 32 values, the lanes folded
// as ((a0 + a1) + (a2 + a3)), then the high four lanes onto the low four, then
// ((l0 + l1) + (l2 + l3)), and the tail summed in order. The AVX path and the
// portable path compute exactly the same additions, so a score, and every
// threshold decision on it, is the same on every machine.

namespace {

double finish(const float lanes[4], const float* a, const float* b, int i, int n) {
    float tail = 0.0f;
    for (; i < n; ++i) tail += a[i] * b[i];
    const float s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    return static_cast<double>(s) + static_cast<double>(tail);
}

__attribute__((target("avx"))) double dot_avx(const float* a, const float* b, int n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
        s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16)));
        s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24)));
    }
    const __m256 v = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    const __m128 lo = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, lo);
    return finish(lanes, a, b, i, n);
}

bool have_avx() {
    static const bool yes = __builtin_cpu_supports("avx");
    return yes;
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

// K dot products against one b, each with dot_avx's own four accumulators and
// additions in dot_avx's order, so every result equals dot_avx's. Each block of
// b is loaded once for all K; 4 K accumulators stay in registers for K <= 3.
template <int K>
__attribute__((target("avx"))) void dot_block_avx(const float* const* as, const float* b, int n, double* out) {
    __m256 s[K][4];
    for (int k = 0; k < K; ++k) s[k][0] = s[k][1] = s[k][2] = s[k][3] = _mm256_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        // One eight-value piece of b at a time, so that only one register
        // holds b beside the 4 K accumulators.
        for (int c = 0; c < 4; ++c) {
            const __m256 bc = _mm256_loadu_ps(b + i + 8 * c);
            for (int k = 0; k < K; ++k)
                s[k][c] = _mm256_add_ps(s[k][c], _mm256_mul_ps(_mm256_loadu_ps(as[k] + i + 8 * c), bc));
        }
    }
    for (int k = 0; k < K; ++k) {
        const __m256 v = _mm256_add_ps(_mm256_add_ps(s[k][0], s[k][1]), _mm256_add_ps(s[k][2], s[k][3]));
        const __m128 lo = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, lo);
        out[k] = finish(lanes, as[k], b, i, n);
    }
}

void dot_many_avx(const float* const* as, int count, const float* b, int n, double* out) {
    int k = 0;
    for (; k + 3 <= count; k += 3) dot_block_avx<3>(as + k, b, n, out + k);
    if (count - k == 2) dot_block_avx<2>(as + k, b, n, out + k);
    if (count - k == 1) out[k] = dot_avx(as[k], b, n);
}

// The same with 16-value registers: one register holds two of dot_avx's
// eight-lane accumulators side by side (the first and second, or the third
// and fourth, of a block of 32), so every lane sees the same additions in the
// same order, and the halves are folded exactly as dot_avx folds its four.
// Thirty-two registers hold the accumulators of up to 12 glyphs: a row's
// glyphs are scored against a template in one load of it.
constexpr int AVX512_BLOCK = 12;

template <int K>
__attribute__((target("avx512f"))) void dot_block_avx512(const float* const* as, const float* b, int n,
                                                           double* out) {
    __m512 s[K][2];
    for (int k = 0; k < K; ++k) s[k][0] = s[k][1] = _mm512_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int c = 0; c < 2; ++c) {
            const __m512 bc = _mm512_loadu_ps(b + i + 16 * c);
            for (int k = 0; k < K; ++k)
                s[k][c] = _mm512_add_ps(s[k][c], _mm512_mul_ps(_mm512_loadu_ps(as[k] + i + 16 * c), bc));
        }
    }
    for (int k = 0; k < K; ++k) {
        // Through memory to the eight-lane halves (the compiler's own 512-to-256
        // casts warn falsely of uninitialised values).
        alignas(64) float acc[32];
        _mm512_store_ps(acc, s[k][0]);
        _mm512_store_ps(acc + 16, s[k][1]);
        const __m256 s01 = _mm256_add_ps(_mm256_load_ps(acc), _mm256_load_ps(acc + 8));
        const __m256 s23 = _mm256_add_ps(_mm256_load_ps(acc + 16), _mm256_load_ps(acc + 24));
        const __m256 v = _mm256_add_ps(s01, s23);
        const __m128 lo = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, lo);
        out[k] = finish(lanes, as[k], b, i, n);
    }
}

template <int... K>
void dot_rest_avx512(std::integer_sequence<int, K...>, const float* const* as, int count, const float* b, int n,
                     double* out) {
    // count is 1 ... AVX512_BLOCK - 1: the block of exactly that size.
    ((count == K + 1 ? dot_block_avx512<K + 1>(as, b, n, out) : void()), ...);
}

void dot_many_avx512(const float* const* as, int count, const float* b, int n, double* out) {
    int k = 0;
    for (; k + AVX512_BLOCK <= count; k += AVX512_BLOCK) dot_block_avx512<AVX512_BLOCK>(as + k, b, n, out + k);
    if (count > k)
        dot_rest_avx512(std::make_integer_sequence<int, AVX512_BLOCK - 1>{}, as + k, count - k, b, n, out + k);
}

}  // namespace

double dot_portable(const float* a, const float* b, int n) {
    // Each eight-lane accumulator of the AVX path is a low and a high half here.
    cv::v_float32x4 l0 = cv::v_setzero_f32(), l1 = l0, l2 = l0, l3 = l0;
    cv::v_float32x4 h0 = l0, h1 = l0, h2 = l0, h3 = l0;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        l0 = l0 + cv::v_load(a + i) * cv::v_load(b + i);
        h0 = h0 + cv::v_load(a + i + 4) * cv::v_load(b + i + 4);
        l1 = l1 + cv::v_load(a + i + 8) * cv::v_load(b + i + 8);
        h1 = h1 + cv::v_load(a + i + 12) * cv::v_load(b + i + 12);
        l2 = l2 + cv::v_load(a + i + 16) * cv::v_load(b + i + 16);
        h2 = h2 + cv::v_load(a + i + 20) * cv::v_load(b + i + 20);
        l3 = l3 + cv::v_load(a + i + 24) * cv::v_load(b + i + 24);
        h3 = h3 + cv::v_load(a + i + 28) * cv::v_load(b + i + 28);
    }
    const cv::v_float32x4 lo = ((l0 + l1) + (l2 + l3)) + ((h0 + h1) + (h2 + h3));
    alignas(16) float lanes[4];
    cv::v_store_aligned(lanes, lo);
    return finish(lanes, a, b, i, n);
}

double dot(const float* a, const float* b, int n) { return have_avx() ? dot_avx(a, b, n) : dot_portable(a, b, n); }

bool dot_path_available(DotPath path) {
    switch (path) {
        case DotPath::portable: return true;
        case DotPath::avx: return have_avx();
        case DotPath::avx512: return have_avx512();
    }
    return false;
}

void dot_many(const float* const* as, int count, const float* b, int n, double* out, DotPath path) {
    if (!dot_path_available(path)) path = DotPath::portable;
    switch (path) {
        case DotPath::avx512: dot_many_avx512(as, count, b, n, out); return;
        case DotPath::avx: dot_many_avx(as, count, b, n, out); return;
        case DotPath::portable: break;
    }
    for (int k = 0; k < count; ++k) out[k] = dot_portable(as[k], b, n);
}

void dot_many(const float* const* as, int count, const float* b, int n, double* out) {
    dot_many(as, count, b, n, out,
             have_avx512() ? DotPath::avx512 : have_avx() ? DotPath::avx : DotPath::portable);
}

double template_score(const GlyphTemplate& a, const GlyphTemplate& b) {
    CV_Assert(a.type() == CV_32FC1 && b.type() == CV_32FC1 && a.isContinuous() && b.isContinuous() &&
              a.total() == b.total());
    return dot(a.ptr<float>(0), b.ptr<float>(0), static_cast<int>(a.total()));
}

}  // namespace recognition::detail
