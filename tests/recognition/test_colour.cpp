// The colour tests on drawn patches.

#include <opencv2/imgproc.hpp>

#include "helpers.h"
#include "recognition/colour.h"

namespace {

using namespace recognition;

// A BGR pixel of the given 8-bit HSV colour.
cv::Vec3b bgr(int h, int s, int v) {
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::Mat out;
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    return out.at<cv::Vec3b>(0, 0);
}

// A black 20 x 20 image with the first g pixels green and the next r red.
Frame patch(int g, int r, cv::Vec3b green = bgr(60, 200, 200), cv::Vec3b red = bgr(0, 200, 200)) {
    Frame f(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i < g + r; ++i) f.at<cv::Vec3b>(i / 20, i % 20) = i < g ? green : red;
    return f;
}

TEST(ClassifyResult, CountsAndOutcomes) {
    struct Case {
        int g, r;
        RoundOutcome outcome;
    };
    const std::vector<Case> cases = {
        {24, 0, std::nullopt}, {25, 0, "success"}, {0, 25, "fail"},       {30, 30, "success"},
        {30, 31, "fail"},      {24, 24, std::nullopt}, {0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.g) + " green, " + std::to_string(c.r) + " red");
        const auto res = classify_result(patch(c.g, c.r));
        EXPECT_EQ(res.outcome, c.outcome);
        EXPECT_EQ(res.green, c.g);
        EXPECT_EQ(res.red, c.r);
    }
}

TEST(ClassifyResult, EmptyImageIsNeutral) {
    const auto res = classify_result(Frame());
    EXPECT_EQ(res.outcome, std::nullopt);
    EXPECT_EQ(res.green, 0);
    EXPECT_EQ(res.red, 0);
    EXPECT_FALSE(tile_highlighted(Frame(), {0, 0, 10, 10}));
}

TEST(ClassifyResult, ColourBounds) {
    // Every pixel of the image one colour: counted as green, red or neither.
    struct Case {
        int h, s, v;
        int green, red;
    };
    const std::vector<Case> cases = {
        {40, 200, 200, 1, 0}, {90, 200, 200, 1, 0}, {39, 200, 200, 0, 0}, {91, 200, 200, 0, 0},
        {60, 200, 69, 0, 0},  {60, 75, 200, 1, 0},  {60, 69, 200, 0, 0},  {10, 200, 200, 0, 1},
        {170, 200, 200, 0, 1}, {11, 200, 200, 0, 0}, {169, 200, 200, 0, 0}, {179, 200, 200, 0, 1},
        {5, 75, 200, 0, 0},   {5, 80, 200, 0, 1},   {5, 200, 69, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("hsv " + std::to_string(c.h) + "," + std::to_string(c.s) + "," + std::to_string(c.v));
        // Check the conversion round trip first: the test is about the bounds.
        const cv::Vec3b px = bgr(c.h, c.s, c.v);
        cv::Mat back;
        cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(px[0], px[1], px[2])), back, cv::COLOR_BGR2HSV);
        const auto hsv = back.at<cv::Vec3b>(0, 0);
        ASSERT_EQ(cv::Vec3i(hsv[0], hsv[1], hsv[2]), cv::Vec3i(c.h, c.s, c.v));
        const Frame f(10, 10, CV_8UC3, cv::Scalar(px[0], px[1], px[2]));
        const auto res = classify_result(f, 25);
        EXPECT_EQ(res.green, 100 * c.green);
        EXPECT_EQ(res.red, 100 * c.red);
    }
}

TEST(TileHighlighted, ShareAboveTheThreshold) {
    // A 10 x 10 box: 22 saturated pixels are not enough, 23 are; saturation
    // exactly 70 does not count.
    auto tile = [](int n, int sat) {
        Frame f(40, 40, CV_8UC3, cv::Scalar(80, 80, 80));
        const cv::Vec3b c = bgr(110, sat, 200);
        for (int i = 0; i < n; ++i) f.at<cv::Vec3b>(10 + i / 10, 10 + i % 10) = c;
        return f;
    };
    EXPECT_FALSE(tile_highlighted(tile(22, 200), {10, 10, 10, 10}));
    EXPECT_TRUE(tile_highlighted(tile(23, 200), {10, 10, 10, 10}));
    EXPECT_FALSE(tile_highlighted(tile(100, 70), {10, 10, 10, 10}));
    EXPECT_TRUE(tile_highlighted(tile(100, 71), {10, 10, 10, 10}));
}

TEST(TileHighlighted, BoxesAtAndBeyondTheEdges) {
    Frame f(40, 40, CV_8UC3, cv::Scalar(60, 60, 60));
    f(cv::Rect(30, 30, 10, 10)).setTo(cv::Scalar(255, 120, 0));  // a blue plate in the corner
    // Reaching past the right and bottom edge: judged on the inside part only.
    EXPECT_TRUE(tile_highlighted(f, {30, 30, 25, 25}));
    EXPECT_FALSE(tile_highlighted(f, {50, 0, 10, 10}));
    EXPECT_FALSE(tile_highlighted(f, {-20, -20, 10, 10}));
    EXPECT_FALSE(tile_highlighted(f, {5, 5, 0, 10}));
    // A negative corner is cut at 0.
    EXPECT_FALSE(tile_highlighted(f, {-5, -5, 20, 20}));
    // Grey plates with white letters are never highlighted, whatever their brightness.
    for (int v : {20, 128, 250}) {
        Frame g(30, 30, CV_8UC3, cv::Scalar(v, v, v));
        cv::putText(g, "A", {5, 25}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 255, 255), 2);
        EXPECT_FALSE(tile_highlighted(g, {0, 0, 30, 30})) << v;
    }
}

}  // namespace
