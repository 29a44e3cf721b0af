#include "detection/recogniser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "recognition/batch.h"
#include "recognition/glyph.h"
#include "recognition/learning.h"
#include "recognition/matching.h"
#include "recognition/template_store.h"

namespace detection {
namespace detail {

// The template score with the store's own summation order (32 running lane
// sums, folded in halves, the tail added last), so the result is bit for bit
// the store's. The lane sums live in eight 4-wide registers here instead of an
// array in memory, which is what makes a row's fast read fit into a fraction
// of a frame.
double template_dot_portable(const float* a, const float* b, int n) {
    typedef float v4 __attribute__((vector_size(16)));
    auto load = [](const float* p) {
        v4 x;
        std::memcpy(&x, p, sizeof x);
        return x;
    };
    // Named, so that the compiler keeps them in registers.
    v4 s0 = {}, s1 = {}, s2 = {}, s3 = {}, s4 = {}, s5 = {}, s6 = {}, s7 = {};
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const float* x = a + i;
        const float* y = b + i;
        s0 += load(x) * load(y);
        s1 += load(x + 4) * load(y + 4);
        s2 += load(x + 8) * load(y + 8);
        s3 += load(x + 12) * load(y + 12);
        s4 += load(x + 16) * load(y + 16);
        s5 += load(x + 20) * load(y + 20);
        s6 += load(x + 24) * load(y + 24);
        s7 += load(x + 28) * load(y + 28);
    }
    float tail = 0.0f;
    for (; i < n; ++i) tail += a[i] * b[i];
    // Lanes k += k + 16, then k + 8, k + 4: whole registers.
    s0 += s4;
    s1 += s5;
    s2 += s6;
    s3 += s7;
    s0 += s2;
    s1 += s3;
    s0 += s1;
    // Then k += k + 2 and k += k + 1 inside the first register.
    float l[4];
    std::memcpy(l, &s0, sizeof l);
    l[0] += l[2];
    l[1] += l[3];
    l[0] += l[1];
    return static_cast<double>(l[0]) + static_cast<double>(tail);
}

// The same sums eight lanes at a time where the processor has AVX: every lane
// sees the same multiplications and additions in the same order (AVX alone
// has no fused multiply-add), so the bits do not change.
__attribute__((target("avx"))) static double template_dot_avx(const float* a, const float* b, int n) {
    typedef float v8 __attribute__((vector_size(32)));
    v8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
    v8 x0, x1, x2, x3, y0, y1, y2, y3;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        std::memcpy(&x0, a + i, sizeof x0);
        std::memcpy(&x1, a + i + 8, sizeof x1);
        std::memcpy(&x2, a + i + 16, sizeof x2);
        std::memcpy(&x3, a + i + 24, sizeof x3);
        std::memcpy(&y0, b + i, sizeof y0);
        std::memcpy(&y1, b + i + 8, sizeof y1);
        std::memcpy(&y2, b + i + 16, sizeof y2);
        std::memcpy(&y3, b + i + 24, sizeof y3);
        s0 += x0 * y0;
        s1 += x1 * y1;
        s2 += x2 * y2;
        s3 += x3 * y3;
    }
    float tail = 0.0f;
    for (; i < n; ++i) tail += a[i] * b[i];
    s0 += s2;  // lanes k += k + 16
    s1 += s3;
    s0 += s1;  // k += k + 8
    float l[8];
    std::memcpy(l, &s0, sizeof l);
    for (int k = 0; k < 4; ++k) l[k] += l[k + 4];  // k += k + 4
    l[0] += l[2];
    l[1] += l[3];
    l[0] += l[1];
    return static_cast<double>(l[0]) + static_cast<double>(tail);
}

double template_dot(const float* a, const float* b, int n) {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx ? template_dot_avx(a, b, n) : template_dot_portable(a, b, n);
}

}  // namespace detail

namespace {

// The process-wide store and recogniser of the recognition module; it keeps
// no state of its own, so one instance serves every thread.
class StoreRecogniser final : public Recogniser {
public:
    bool has_templates() override { return !recognition::template_store().empty(); }
    std::optional<cv::Mat> glyph_template(const cv::Mat& gray, const Box& box) override {
        return recognition::detail::_norm_template(recognition::detail::_tight_glyph(gray, box));
    }
    TemplateMatch match_template(const cv::Mat& norm) override {
        recognition::TemplateMatch m = recognition::detail::_match_template(norm);
        return {m.best_ch, m.best};
    }
    // The store's own matcher goes letter by letter for one template, which
    // streams the whole store through the cache once per glyph; a row's
    // glyphs are scored template by template instead. The scores come from
    // the same dot product and the choice follows the same rule (store order,
    // a strictly greater score replaces), so the results are the store's.
    static double score(const cv::Mat& a, const cv::Mat& b) {
        // Anything but two whole float templates of one size goes to the
        // store's own scorer, which checks its arguments.
        if (a.type() != CV_32FC1 || b.type() != CV_32FC1 || !a.isContinuous() || !b.isContinuous() ||
            a.total() != b.total())
            return recognition::detail::template_score(a, b);
        return detail::template_dot(a.ptr<float>(0), b.ptr<float>(0), static_cast<int>(a.total()));
    }
    std::vector<TemplateMatch> match_templates(const std::vector<cv::Mat>& norms) override {
        std::vector<TemplateMatch> out(norms.size());
        const recognition::TemplateMap map = recognition::template_store().templates();
        std::vector<double> letter_best(norms.size());
        for (const auto& [ch, seq] : map) {
            if (seq.empty()) continue;
            std::fill(letter_best.begin(), letter_best.end(), -std::numeric_limits<double>::infinity());
            for (const auto& t : seq)
                for (std::size_t i = 0; i < norms.size(); ++i)
                    letter_best[i] = std::max(letter_best[i], score(norms[i], t));
            for (std::size_t i = 0; i < norms.size(); ++i) {
                if (letter_best[i] > out[i].score) {
                    out[i].score = letter_best[i];
                    out[i].letter = ch;
                }
            }
        }
        return out;
    }
    std::vector<Letter> ocr_all(const cv::Mat& gray, const Row& boxes) override {
        return recognition::detail::_ocr_all(gray, boxes);
    }
    void learn(const cv::Mat& norm, const std::string& ch) override { recognition::detail::_learn(norm, ch); }
    void save_templates() override { recognition::save_templates(); }
};

}  // namespace

Recogniser& default_recogniser() {
    static StoreRecogniser rec;
    return rec;
}

}  // namespace detection
