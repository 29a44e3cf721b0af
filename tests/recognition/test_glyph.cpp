// Glyph normalisation: the tight glyph bitmap and the 48 x 48 template.

#include <opencv2/imgproc.hpp>

#include "helpers.h"
#include "recognition/glyph.h"

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace recognition;
using detail::_norm_template;
using detail::_tight_glyph;
using detail::template_score;

// A dark plate crossed by two white lines: the glyph's bitmap is the whole
// padded crop, so its size tells how far the crop reached.
struct Crop {
    const char* what;
    cv::Size image;
    Box box;
    cv::Size expect;  // size of the resulting bitmap
};

TEST(TightGlyph, PaddingAndClipping) {
    const std::vector<Crop> cases = {
        // h 30: m = 5 on every side (5.4 truncated), sideways too although w is 10.
        {"padding from the height", {100, 100}, {40, 30, 10, 30}, {20, 40}},
        // h 5: 0.9 truncated to 0, no padding.
        {"no padding for small boxes", {100, 100}, {40, 30, 10, 5}, {10, 5}},
        {"cut at the left and top", {100, 100}, {2, 1, 10, 30}, {17, 36}},
        {"cut at the right and bottom", {100, 100}, {85, 80, 20, 30}, {20, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat gray(c.image, CV_8UC1, cv::Scalar(30));
        const auto g = _tight_glyph(gray, c.box);
        EXPECT_FALSE(g);  // uniform: no glyph at all
        // Now draw a thin white cross through the whole image so the largest
        // blob spans the full padded crop.
        cv::line(gray, {0, c.box.y + c.box.height / 2}, {c.image.width, c.box.y + c.box.height / 2}, 255, 1);
        cv::line(gray, {c.box.x + c.box.width / 2, 0}, {c.box.x + c.box.width / 2, c.image.height}, 255, 1);
        const auto cross = _tight_glyph(gray, c.box);
        ASSERT_TRUE(cross);
        EXPECT_EQ(cross->size(), c.expect);
    }
}

TEST(TightGlyph, OutsideOrEmptyBoxesGiveNone) {
    const cv::Mat gray(50, 50, CV_8UC1, cv::Scalar(0));
    EXPECT_FALSE(_tight_glyph(gray, {60, 10, 10, 10}));
    EXPECT_FALSE(_tight_glyph(gray, {-30, -30, 10, 10}));
    EXPECT_FALSE(_tight_glyph(gray, {10, 10, 0, 5}));
}

TEST(TightGlyph, PolarityDoesNotMatter) {
    const auto row = rtest::draw_row("K");
    cv::Mat neg;
    cv::bitwise_not(row.gray, neg);
    const auto a = _tight_glyph(row.gray, row.boxes[0]);
    const auto b = _tight_glyph(neg, row.boxes[0]);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->size(), b->size());
    EXPECT_EQ(cv::norm(*a, *b, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::countNonZero(*a), 0);
}

TEST(TightGlyph, ExactlyHalfWhiteIsInverted) {
    // Left half white, right half black, no padding (h 4): mean 127.5 > 127,
    // so the crop is inverted and the right half becomes the glyph.
    cv::Mat gray(4, 8, CV_8UC1, cv::Scalar(0));
    gray(cv::Rect(0, 0, 4, 4)).setTo(255);
    const auto g = _tight_glyph(gray, {0, 0, 8, 4});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), cv::Size(4, 4));
    EXPECT_EQ(cv::countNonZero(*g), 16);
}

TEST(TightGlyph, LargestBlobWinsAndSpecksInsideItStay) {
    cv::Mat gray(60, 60, CV_8UC1, cv::Scalar(20));
    gray(cv::Rect(20, 10, 12, 40)).setTo(255);  // the glyph
    gray(cv::Rect(40, 45, 3, 3)).setTo(255);    // a speck beside it
    const auto g = _tight_glyph(gray, {15, 10, 30, 40});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), cv::Size(12, 40));
}

TEST(NormTemplate, PlacementInTheSquare) {
    // 10 wide, 30 high: column 10 of a 30 x 30 square; 11 wide: column 9.
    for (const auto& [w, left, right] : std::vector<std::tuple<int, int, int>>{{10, 10, 10}, {11, 9, 10}}) {
        SCOPED_TRACE(w);
        cv::Mat glyph(30, w, CV_8UC1, cv::Scalar(0));
        glyph.col(0).setTo(255);
        glyph.col(w - 1).setTo(255);
        // The expected template: the same placement done by hand.
        cv::Mat square = cv::Mat::zeros(30, 30, CV_8UC1);
        glyph.copyTo(square(cv::Rect(left, 0, w, 30)));
        EXPECT_EQ(30 - left - w, right);
        cv::Mat small;
        cv::resize(square, small, {48, 48}, 0, 0, cv::INTER_AREA);
        const auto want = _norm_template(cv::Mat(square));
        const auto got = _norm_template(glyph);
        ASSERT_TRUE(got && want);
        EXPECT_NEAR(template_score(*got, *want), 1.0, 1e-6);
    }
}

TEST(NormTemplate, ZeroMeanUnitLengthAndSelfScoreOne) {
    const auto row = rtest::draw_row("RAW");
    for (const auto& b : row.boxes) {
        const auto t = _norm_template(_tight_glyph(row.gray, b));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->size(), cv::Size(48, 48));
        EXPECT_EQ(t->type(), CV_32FC1);
        EXPECT_NEAR(cv::sum(*t)[0], 0.0, 1e-4);
        EXPECT_NEAR(cv::norm(*t), 1.0, 1e-5);
        EXPECT_NEAR(template_score(*t, *t), 1.0, 1e-5);
        const auto again = _norm_template(_tight_glyph(row.gray, b));
        EXPECT_NEAR(template_score(*t, *again), 1.0, 1e-5);
    }
}

// The normalisation as first written: the mean from a sum of the floats in
// order. Templates stored in earlier runs were made this way.
std::optional<cv::Mat> reference_norm(const cv::Mat& glyph) {
    const int side = std::max(glyph.rows, glyph.cols);
    cv::Mat square = cv::Mat::zeros(side, side, CV_8UC1);
    glyph.copyTo(square(cv::Rect((side - glyph.cols) / 2, (side - glyph.rows) / 2, glyph.cols, glyph.rows)));
    cv::Mat small, f;
    cv::resize(square, small, cv::Size(48, 48), 0, 0, cv::INTER_AREA);
    small.convertTo(f, CV_32F);
    float* p = f.ptr<float>(0);
    double sum = 0.0;
    for (int i = 0; i < 2304; ++i) sum += p[i];
    const float mu = static_cast<float>(sum / 2304);
    double sq = 0.0;
    for (int i = 0; i < 2304; ++i) {
        p[i] -= mu;
        sq += static_cast<double>(p[i]) * static_cast<double>(p[i]);
    }
    const double norm = std::sqrt(sq);
    if (norm < 1e-6) return std::nullopt;
    for (int i = 0; i < 2304; ++i) p[i] /= static_cast<float>(norm);
    return f;
}

TEST(NormTemplate, SameBitsAsTheFirstNormalisation) {
    // Random binary and grey glyphs of many shapes, small and large.
    std::mt19937 gen(8);
    for (int trial = 0; trial < 300; ++trial) {
        const int h = std::uniform_int_distribution<int>(1, 120)(gen);
        const int w = std::uniform_int_distribution<int>(1, 120)(gen);
        cv::Mat g(h, w, CV_8UC1);
        cv::randu(g, 0, 256);
        if (trial % 2 == 0) cv::threshold(g, g, 127, 255, cv::THRESH_BINARY);
        const auto want = reference_norm(g);
        const auto got = _norm_template(g);
        ASSERT_EQ(static_cast<bool>(want), static_cast<bool>(got)) << trial;
        if (want) {
            EXPECT_EQ(cv::norm(*want, *got, cv::NORM_INF), 0.0) << trial;
        }
    }
}

TEST(NormTemplate, UniformSquaresGiveNone) {
    EXPECT_FALSE(_norm_template(std::nullopt));
    EXPECT_FALSE(_norm_template(cv::Mat(7, 7, CV_8UC1, cv::Scalar(255))));
    EXPECT_FALSE(_norm_template(cv::Mat(1, 1, CV_8UC1, cv::Scalar(255))));
    // Not square: the black padding makes the square non-uniform.
    EXPECT_TRUE(_norm_template(cv::Mat(7, 3, CV_8UC1, cv::Scalar(255))));
}

}  // namespace

namespace {

TEST(Dot, SameSumsOnEveryPathAndCloseToExact) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {0, 1, 7, 31, 32, 33, 100, 2304, 2305}) {
        std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
        double exact = 0.0;
        for (int i = 0; i < n; ++i) {
            a[static_cast<std::size_t>(i)] = u(gen);
            b[static_cast<std::size_t>(i)] = u(gen);
            exact += static_cast<double>(a[static_cast<std::size_t>(i)]) * b[static_cast<std::size_t>(i)];
        }
        const double fast = recognition::detail::dot(a.data(), b.data(), n);
        // Bit for bit: a score must not depend on which processor computed it.
        EXPECT_EQ(fast, recognition::detail::dot_portable(a.data(), b.data(), n)) << n;
        EXPECT_NEAR(fast, exact, 1e-4) << n;
    }
}

}  // namespace
