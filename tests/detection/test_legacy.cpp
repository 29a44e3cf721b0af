// The colour-segmentation fallback on drawn bars.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detection/legacy.h"

namespace {

using namespace detection;
using namespace detection::detail;

const cv::Scalar GREEN{40, 200, 60};
const cv::Scalar WHITE{255, 255, 255};

cv::Mat bars(const std::vector<Box>& rects, const cv::Scalar& colour = WHITE, int w = 800, int h = 300) {
    cv::Mat img(h, w, CV_8UC3, GREEN);
    for (const Box& r : rects) cv::rectangle(img, r, colour, cv::FILLED);
    return img;
}

std::vector<Box> row_of(int n, int x0, int pitch, int y, int w = 6, int h = 24) {
    std::vector<Box> out;
    for (int i = 0; i < n; ++i) out.emplace_back(x0 + i * pitch, y, w, h);
    return out;
}

TEST(LegacyGlyphBoxes, MaskBoundsAreInclusive) {
    // A greyish-blue bar; read its exact HSV back from the library.
    const cv::Scalar colour(200, 170, 160);
    cv::Mat px(1, 1, CV_8UC3, colour), hsv;
    cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
    const int s = hsv.at<cv::Vec3b>(0, 0)[1], v = hsv.at<cv::Vec3b>(0, 0)[2];
    cv::Mat img = bars(row_of(4, 100, 40, 100), colour);
    EXPECT_EQ(_legacy_glyph_boxes(img, v, s).size(), 4u);
    EXPECT_TRUE(_legacy_glyph_boxes(img, v + 1, s).empty());
    EXPECT_TRUE(_legacy_glyph_boxes(img, v, s - 1).empty());
}

TEST(LegacyGlyphBoxes, ThresholdsOutsideTheByteRangeFindNothing) {
    cv::Mat img = bars(row_of(4, 100, 40, 100));
    for (auto [v, s] : {std::pair{-1, 90}, {256, 90}, {150, -1}, {150, 256}})
        EXPECT_TRUE(_legacy_glyph_boxes(img, v, s).empty()) << v << " " << s;
}

TEST(LegacyGlyphBoxes, SizeFilter) {
    struct Case {
        int w, h;
        std::size_t n;
    };
    for (const Case& c : {Case{3, 13, 3}, Case{2, 13, 0}, Case{3, 12, 0}}) {
        auto found = _legacy_glyph_boxes(bars(row_of(3, 100, 40, 100, c.w, c.h)), 150, 90);
        EXPECT_EQ(found.size(), c.n) << c.w << "x" << c.h;
    }
}

TEST(LegacyGlyphBoxes, HeightWindow) {
    // Heights 40 (tallest), 20 (exactly half: counts toward the reference),
    // so ref = median(40, 20, 20, 20) = 20; 14 = 0.7 ref and 38 = 1.9 ref stay.
    std::vector<Box> rects = {{100, 100, 6, 20}, {140, 100, 6, 20}, {180, 100, 6, 20},
                              {220, 90, 6, 40},  {260, 103, 6, 14}, {300, 91, 6, 38}};
    EXPECT_EQ(_legacy_glyph_boxes(bars(rects), 150, 90).size(), 5u);  // the 40 is out
    // Two blobs: the window still applies, and they come back unsorted and untested.
    std::vector<Box> two = {{300, 100, 6, 20}, {100, 100, 6, 60}};
    auto found = _legacy_glyph_boxes(bars(two), 150, 90);
    EXPECT_EQ(found.size(), 1u);
}

TEST(LegacyGlyphBoxes, LineChoice) {
    // More letters win wherever they are; equally many: the lower line.
    std::vector<Box> rects = row_of(5, 100, 40, 20);
    auto low = row_of(3, 100, 40, 200);
    rects.insert(rects.end(), low.begin(), low.end());
    auto found = _legacy_glyph_boxes(bars(rects), 150, 90);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].y, 20);

    rects = row_of(3, 100, 40, 20);
    rects.insert(rects.end(), low.begin(), low.end());
    found = _legacy_glyph_boxes(bars(rects), 150, 90);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].y, 200);

    // Fifteen letters are returned whole, sorted by x.
    found = _legacy_glyph_boxes(bars(row_of(15, 20, 40, 100), WHITE, 800), 150, 90);
    ASSERT_EQ(found.size(), 15u);
    for (std::size_t i = 1; i < found.size(); ++i) EXPECT_LT(found[i - 1].x, found[i].x);
}

TEST(LegacyGlyphBoxes, PitchLimit) {
    // Median height 20: a pitch of exactly 84 passes, 85 does not.
    EXPECT_EQ(_legacy_glyph_boxes(bars(row_of(3, 100, 84, 100, 6, 20)), 150, 90).size(), 3u);
    EXPECT_TRUE(_legacy_glyph_boxes(bars(row_of(3, 100, 85, 100, 6, 20)), 150, 90).empty());
    // A line of two is returned without the pitch test.
    EXPECT_EQ(_legacy_glyph_boxes(bars(row_of(2, 100, 300, 100, 6, 20)), 150, 90).size(), 2u);
}

}  // namespace
