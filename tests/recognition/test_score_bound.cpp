// The score bounds of the matcher, and the matches that leave templates out
// by them: never a score above its bound, and never a different match.

#include <limits>
#include <random>

#include <opencv2/imgproc.hpp>

#include "helpers.h"
#include "recognition/score_bound.h"

namespace {

using namespace recognition;
using rtest::random_template;

constexpr double NO_FLOOR = -std::numeric_limits<double>::infinity();
const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Templates of drawn capital letters, one per letter of text, in a style.
std::vector<GlyphTemplate> drawn_glyphs(const std::string& text, int font, double scale, int thickness,
                                        unsigned noise_seed = 0) {
    const int tile = 64, gap = 12;
    cv::Mat gray(tile + 2 * gap, static_cast<int>(text.size()) * (tile + gap) + gap, CV_8UC1, cv::Scalar(40));
    std::vector<Box> boxes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const cv::Rect r(gap + static_cast<int>(i) * (tile + gap), gap, tile, tile);
        int base = 0;
        const std::string s(1, text[i]);
        const cv::Size ts = cv::getTextSize(s, font, scale, thickness, &base);
        cv::putText(gray, s, {r.x + (tile - ts.width) / 2, r.y + (tile + ts.height) / 2}, font, scale,
                    cv::Scalar(255), thickness, cv::LINE_AA);
        boxes.push_back(r);
    }
    if (noise_seed) {
        cv::Mat noise(gray.size(), CV_8UC1);
        cv::RNG rng(noise_seed);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 60);
        cv::add(gray, noise, gray);
    }
    std::vector<GlyphTemplate> out;
    for (const Box& b : boxes)
        if (auto n = detail::_norm_template(detail::_tight_glyph(gray, b)))
            out.push_back(*n);
    return out;
}

struct Style {
    int font;
    double scale;
    int thickness;
};
const std::vector<Style> STYLES = {
    {cv::FONT_HERSHEY_SIMPLEX, 1.6, 4},       {cv::FONT_HERSHEY_DUPLEX, 1.5, 3},
    {cv::FONT_HERSHEY_COMPLEX, 1.4, 2},       {cv::FONT_HERSHEY_TRIPLEX, 1.5, 3},
    {cv::FONT_HERSHEY_PLAIN, 3.0, 3},         {cv::FONT_HERSHEY_SIMPLEX, 1.2, 2},
    {cv::FONT_HERSHEY_COMPLEX_SMALL, 2.5, 2},
};

double score(const GlyphTemplate& a, const GlyphTemplate& b) {
    return detail::template_score(a, b);
}

detail::ScoreSummary summary_of(const GlyphTemplate& t) {
    detail::ScoreSummary s;
    EXPECT_TRUE(detail::summarise(t.ptr<float>(0), static_cast<int>(t.total()), s));
    return s;
}

double fine_bound_of(const GlyphTemplate& a, const GlyphTemplate& b) {
    const auto sa = summary_of(a), sb = summary_of(b);
    const float* pa = sa.coeff.data();
    double product = 0.0;
    detail::dot_many(&pa, 1, sb.coeff.data(), detail::SUMMARY_LEN, &product);
    return detail::fine_bound(product, sa, sb);
}

// Pairs of every kind: drawn letters of several styles (the store's own
// kind), the same template twice and negated (the bound's tightest cases),
// random ones, smooth ones, constant on the blocks (nothing left over), and
// templates far from unit length.
TEST(ScoreBound, NeverBelowTheComputedScore) {
    std::vector<GlyphTemplate> pool;
    for (const Style& st : STYLES)
        for (const auto& g : drawn_glyphs(ALPHABET, st.font, st.scale, st.thickness)) pool.push_back(g);
    for (unsigned s = 1; s <= 20; ++s) pool.push_back(random_template(s));
    cv::RNG rng(4);
    for (int k = 0; k < 20; ++k) {
        cv::Mat small(12, 12, CV_32FC1), big;
        rng.fill(small, cv::RNG::NORMAL, 0, 1);
        cv::resize(small, big, {48, 48}, 0, 0, k % 2 ? cv::INTER_NEAREST : cv::INTER_CUBIC);
        big /= cv::norm(big);
        pool.push_back(big);
    }
    pool.push_back(cv::Mat(pool[3] * 7.5));
    pool.push_back(cv::Mat(pool[40] * 1e-3));
    pool.push_back(cv::Mat::zeros(48, 48, CV_32FC1));
    const std::size_t base = pool.size();
    for (std::size_t i = 0; i < base; i += 7) pool.push_back(cv::Mat(-pool[i]));

    int pairs = 0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        for (std::size_t j = i; j < pool.size(); j += 1 + (i % 5)) {
            const double s = score(pool[i], pool[j]);
            const auto si = summary_of(pool[i]), sj = summary_of(pool[j]);
            EXPECT_LE(s, detail::coarse_bound(si, sj)) << i << " " << j;
            EXPECT_LE(s, fine_bound_of(pool[i], pool[j])) << i << " " << j;
            EXPECT_LE(s, fine_bound_of(pool[j], pool[i])) << i << " " << j;
            ++pairs;
        }
    }
    EXPECT_GT(pairs, 5000);
    // Only 48 x 48 is summarised.
    detail::ScoreSummary s;
    const std::vector<float> v(100, 1.0f);
    EXPECT_FALSE(detail::summarise(v.data(), 100, s));
}

// What match_many gives with the bounds, against match() one glyph at a
// time: without a floor every letter and score bit for bit; with one, every
// best and runner-up at or above it bit for bit and any other below it.
void expect_like_match(const TemplateStore& store, const std::vector<GlyphTemplate>& norms, double floor,
                       std::size_t* scored = nullptr) {
    const auto many = store.match_many(norms, floor, scored);
    ASSERT_EQ(many.size(), norms.size());
    for (std::size_t i = 0; i < norms.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "glyph " << i << " floor " << floor);
        const TemplateMatch one = store.match(norms[i]);
        if (one.best >= floor) {
            EXPECT_EQ(many[i].best_ch, one.best_ch);
            EXPECT_EQ(many[i].best, one.best);
        } else {
            EXPECT_LT(many[i].best, floor);
        }
        if (one.second >= floor) {
            EXPECT_EQ(many[i].second_ch, one.second_ch);
            EXPECT_EQ(many[i].second, one.second);
        } else {
            EXPECT_LT(many[i].second, floor);
        }
    }
}

TEST(MatchMany, LeavesOutOnlyTemplatesThatCannotChangeTheMatch) {
    // A store of drawn letters in five styles (some letters with several
    // templates, look-alikes among them), read with glyphs of other styles,
    // noisy copies of stored ones (near ties) and random ones.
    TemplateMap m;
    for (std::size_t st = 0; st < 5; ++st) {
        const auto gs = drawn_glyphs(ALPHABET, STYLES[st].font, STYLES[st].scale, STYLES[st].thickness);
        for (std::size_t l = 0; l < gs.size(); ++l)
            m.get_or_add(std::string(1, ALPHABET[l])).push_back(gs[l]);
    }
    rtest::TempDir dir;
    TemplateStore store(dir.path());
    store.assign(m, false);

    std::vector<std::vector<GlyphTemplate>> rows;
    rows.push_back(drawn_glyphs("QWERTYUIOPAS", STYLES[5].font, STYLES[5].scale, STYLES[5].thickness));
    rows.push_back(drawn_glyphs("DFGHJKLZXCVB", STYLES[6].font, STYLES[6].scale, STYLES[6].thickness));
    rows.push_back(drawn_glyphs("OQCGEFBRIJUV", STYLES[1].font, STYLES[1].scale, STYLES[1].thickness, 9));
    rows.push_back(
        drawn_glyphs("MNOPQ", STYLES[0].font, STYLES[0].scale, STYLES[0].thickness));  // stored ones
    rows.push_back({random_template(1), random_template(2), random_template(3)});
    std::vector<GlyphTemplate> mixed;
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size(); i += 3) mixed.push_back(r[i]);
    rows.push_back(mixed);  // more than a block of twelve

    const std::size_t stored = store.template_count();
    std::size_t all = 0, exact = 0, floored = 0;
    for (const auto& r : rows) {
        std::size_t scored = 0;
        expect_like_match(store, r, NO_FLOOR, &scored);
        all += r.size() * stored;
        exact += scored;
        expect_like_match(store, r, 0.5);
        expect_like_match(store, r, 0.75, &scored);
        floored += scored;
    }
    // The bounds leave products out, more of them with a floor.
    EXPECT_LT(exact, all);
    EXPECT_LT(floored, exact / 2);

    // A changed store (a template learnt, letters replaced, a letter gone)
    // is matched as it now is.
    store.learn(rows[0][3], std::string("R"));
    expect_like_match(store, rows[1], NO_FLOOR);
    auto changed = store.templates();
    changed.set("A", {rows[0][10]});
    changed.erase("B");
    changed.set("Z", {rows[1][0], random_template(5)});
    store.assign(changed, false);
    for (const auto& r : rows) {
        expect_like_match(store, r, NO_FLOOR);
        expect_like_match(store, r, 0.75);
    }
}

}  // namespace
