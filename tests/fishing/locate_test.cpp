#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fishing/detector.h"
#include "helpers.h"

namespace {

using fishing::Detector;
using ftest::TempDir;

const cv::Scalar RED(0, 0, 255);

struct Wheel {
    TempDir dir;
    Detector d;
    cv::Mat f;
    int x0, y0;  // band origin in the frame
    explicit Wheel(int w = 1920, int h = 1080)
        : d(w, h, ftest::paths_without_fonts(dir.path())),
          f(cv::Mat::zeros(h, w, CV_8UC3)),
          x0(static_cast<int>(w * 0.3)),
          y0(static_cast<int>(h * 0.55)) {}
    // A red block of bw x bh at band position (left, top), with an optional
    // black hole of the given rectangle relative to the block.
    void block(int left, int top, int bw, int bh, cv::Rect hole = {}) {
        cv::rectangle(f, cv::Rect(x0 + left, y0 + top, bw, bh), RED, cv::FILLED);
        if (hole.area() > 0) cv::rectangle(f, hole + cv::Point(x0 + left, y0 + top), cv::Scalar(0, 0, 0), cv::FILLED);
    }
    bool found() {
        const int cx0 = d.cx, cy0 = d.cy, box0 = d.box;
        const bool r = d.locate(f);
        if (!r) {
            EXPECT_EQ(d.cx, cx0);
            EXPECT_EQ(d.cy, cy0);
            EXPECT_EQ(d.box, box0);
        }
        return r;
    }
};

TEST(Locate, BoundsOfSizeAndShapeAreIncluded) {
    struct Case {
        const char* what;
        int w, h;  // screen
        int bw, bh;
        cv::Rect hole;
        int extra;  // pixels added back inside the hole (+) or cut from the block's edge (-)
        bool found;
    };
    // Area and fill are set with notches cut from the block's bottom edge: a
    // hole inside the block would count as part of it.
    const Case cases[] = {
        {"sides 40", 1920, 1080, 40, 40, {}, 0, true},
        {"sides 39", 1920, 1080, 39, 39, {}, 0, false},
        {"sides 85", 1920, 1080, 85, 85, {20, 20, 45, 65}, 0, true},
        {"sides 86", 1920, 1080, 86, 86, {20, 20, 46, 66}, 0, false},
        {"width 40 height 39", 1920, 1080, 40, 39, {}, 0, false},
        {"area 1200", 1920, 1080, 40, 40, {10, 20, 20, 20}, 0, true},
        {"area 1199", 1920, 1080, 40, 40, {10, 20, 20, 20}, -1, false},
        {"area 5500", 1920, 1080, 85, 85, {8, 60, 69, 25}, 0, true},
        {"area 5501", 1920, 1080, 85, 85, {8, 60, 69, 25}, 1, false},
        {"aspect 0.75", 1920, 1080, 45, 60, {}, 0, true},
        {"aspect 0.733", 1920, 1080, 44, 60, {}, 0, false},
        {"aspect 1.33", 3840, 2160, 133, 100, {}, 0, true},
        {"aspect 1.34", 3840, 2160, 134, 100, {}, 0, false},
        {"fill 0.55", 1920, 1080, 60, 60, {8, 24, 45, 36}, 0, true},
        {"fill below 0.55", 1920, 1080, 60, 60, {8, 24, 45, 36}, -1, false},
        // Holes count as the disc's: an area of 1100 pixels around a closed
        // hole, a fill of 0.31 without it.
        {"closed hole", 1920, 1080, 60, 60, {5, 5, 50, 50}, 0, true},
        {"open ring", 1920, 1080, 60, 60, {5, 5, 50, 55}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Wheel k(c.w, c.h);
        const int left = 200 * c.h / 1080, top = 150 * c.h / 1080;
        k.block(left, top, c.bw, c.bh, c.hole);
        if (c.extra > 0) {
            // One pixel of the hole filled again, touching the block.
            k.f.at<cv::Vec3b>(k.y0 + top + c.hole.y, k.x0 + left + c.hole.x) = cv::Vec3b(0, 0, 255);
        } else if (c.extra < 0) {
            // One pixel cut out next to the hole.
            k.f.at<cv::Vec3b>(k.y0 + top + c.hole.y - 1, k.x0 + left + c.hole.x) = cv::Vec3b(0, 0, 0);
        }
        EXPECT_EQ(k.found(), c.found);
    }
}

TEST(Locate, NotRedIsNoDisc) {
    const std::pair<cv::Scalar, bool> colours[] = {
        {cv::Scalar(0, 0, 255), true},       // hue 0
        {cv::Scalar(40, 0, 255), true},      // hue 175
        {cv::Scalar(0, 0, 60), false},       // value below 70
        {cv::Scalar(150, 150, 255), false},  // saturation 105
        {cv::Scalar(0, 128, 255), false},    // orange, hue 15
    };
    for (auto [bgr, found] : colours) {
        Wheel k;
        cv::rectangle(k.f, cv::Rect(k.x0 + 200, k.y0 + 150, 48, 48), bgr, cv::FILLED);
        EXPECT_EQ(k.found(), found) << bgr;
    }
}

TEST(Locate, WorkedExampleAndHalfPixelRounding) {
    // Left 359, top 239, 49 x 49: centre 383.5, 263.5 in the band, radius 24.5.
    Wheel k;
    k.block(359, 239, 49, 49);
    ASSERT_TRUE(k.found());
    EXPECT_EQ(k.d.cx, 960);  // 959.5
    EXPECT_EQ(k.d.cy, 858);  // 857.5
    EXPECT_EQ(k.d.box, 122);
    EXPECT_DOUBLE_EQ(k.d.r_in, 57.0 / 24.0 * 24.5);
    EXPECT_EQ(k.d.letter_r, 35);
    EXPECT_EQ(k.d.rad.rows, 244);
    Wheel m;
    m.block(360, 239, 49, 49);
    ASSERT_TRUE(m.found());
    EXPECT_EQ(m.d.cx, 960);  // 960.5
}

TEST(Locate, DarkRingShare) {
    // Block 40 x 40 at band (300, 200): centre (320, 220), radius 20, ring 40..54.
    const int ix = 320, iy = 220, rp = 60;
    std::vector<cv::Point> ring;
    for (int dy = -rp; dy < rp; ++dy)
        for (int dx = -rp; dx < rp; ++dx) {
            const double dd = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            if (dd >= 40.0 && dd <= 54.0) ring.push_back({ix + dx, iy + dy});
        }
    const int most_bright = static_cast<int>(ring.size() / 2);  // dark share still >= 0.5
    for (auto [bright, found] : {std::pair{most_bright, true}, {most_bright + 1, false}}) {
        Wheel k;
        k.block(300, 200, 40, 40);
        for (int i = 0; i < bright; ++i)
            k.f.at<cv::Vec3b>(k.y0 + ring[static_cast<std::size_t>(i)].y, k.x0 + ring[static_cast<std::size_t>(i)].x) =
                cv::Vec3b(100, 100, 100);
        EXPECT_EQ(k.found(), found) << bright << " of " << ring.size();
    }
}

TEST(Locate, RoomAroundTheDiscInTheBand) {
    // Radius 20 needs 60 pixels of band on each side of the centre.
    const std::tuple<int, int, bool> cases[] = {
        {40, 200, true}, {39, 200, false},                 // left edge
        {200, 40, true}, {200, 39, false},                 // top edge
        {768 - 80, 200, true}, {768 - 79, 200, false},     // right edge
    };
    for (auto [left, top, found] : cases) {
        Wheel k;
        k.block(left, top, 40, 40);
        EXPECT_EQ(k.found(), found) << left << "," << top;
    }
}

TEST(Locate, DiscWhoseSquareWouldLeaveTheFrameIsSkipped) {
    // Radius 20 refits the half side to 100. Centre at frame row 980: the square
    // ends exactly at the frame's bottom edge; at row 981 it would pass it,
    // though the disc still has room in the band.
    Wheel k;
    k.block(100, 366, 40, 40);
    ASSERT_TRUE(k.found());
    EXPECT_EQ(k.d.cy, 980);
    Wheel j;
    j.block(100, 367, 40, 40);
    EXPECT_FALSE(j.found());
    Wheel m;
    m.block(384, 380, 40, 40);  // the nearest disc, but too low
    m.block(100, 100, 40, 40);  // farther away, and fits
    ASSERT_TRUE(m.found());
    EXPECT_EQ(m.d.cx, 576 + 120);
    EXPECT_EQ(m.d.cy, 594 + 120);
    // With the low disc alone the search fails and keeps the old centre.
    Wheel n;
    n.block(384, 380, 40, 40);
    EXPECT_FALSE(n.found());
}

TEST(Locate, NearestDiscWinsAndTiesKeepLabelOrder) {
    // Current centre (959, 858) is band (383, 264).
    Wheel k;
    k.block(100, 244, 40, 40);  // centre 120: distance 263
    k.block(500, 244, 40, 40);  // centre 520: distance 137
    ASSERT_TRUE(k.found());
    EXPECT_EQ(k.d.cx, 576 + 520);
    // Equal distances: the block met first by the labelling (the upper one).
    Wheel m;
    m.block(263, 224, 40, 40);  // centre (283, 244): 100 + 20 = 120
    m.block(443, 284, 40, 40);  // centre (463, 304): 80 + 40 = 120
    ASSERT_TRUE(m.found());
    EXPECT_EQ(m.d.cx, 576 + 283);
    EXPECT_EQ(m.d.cy, 594 + 244);
}

TEST(Locate, FrameSmallerThanTheBand) {
    for (cv::Size sz : {cv::Size(576, 1080), cv::Size(1920, 594), cv::Size(10, 10)}) {
        Wheel k;
        k.f = cv::Mat::zeros(sz, CV_8UC3);
        EXPECT_FALSE(k.found());
    }
    // A frame of another pixel type is the caller's error.
    Wheel g;
    EXPECT_THROW(g.d.locate(cv::Mat::zeros(1080, 1920, CV_8U)), cv::Exception);
    // A frame that ends inside the band is searched where it has pixels.
    Wheel k;
    k.block(200, 100, 40, 40);
    k.f = k.f(cv::Rect(0, 0, 1300, 1000)).clone();
    EXPECT_TRUE(k.found());
}

TEST(Locate, LargerScreenScalesTheBand) {
    // 2560 x 1440: band from (768, 792), size tests scaled by 4/3.
    Wheel k(2560, 1440);
    EXPECT_EQ(k.x0, 768);
    EXPECT_EQ(k.y0, 792);
    k.block(400, 200, 60, 60);
    ASSERT_TRUE(k.found());
    EXPECT_EQ(k.d.cx, 768 + 430);
    EXPECT_EQ(k.d.cy, 792 + 230);
    EXPECT_EQ(k.d.box, 150);
}

}  // namespace

#include "fishing/hsv.h"

namespace {

TEST(PixelHsv, MatchesTheLibraryOnEveryColour) {
    // All 2^24 colours in one 4096 x 4096 image.
    cv::Mat bgr(4096, 4096, CV_8UC3);
    for (int i = 0; i < 4096 * 4096; ++i) {
        auto& p = bgr.at<cv::Vec3b>(i / 4096, i % 4096);
        p = cv::Vec3b(static_cast<unsigned char>(i & 255), static_cast<unsigned char>((i >> 8) & 255),
                      static_cast<unsigned char>(i >> 16));
    }
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    long mismatches = 0;
    for (int i = 0; i < 4096 * 4096; ++i) {
        const auto& p = bgr.at<cv::Vec3b>(i / 4096, i % 4096);
        const auto& q = hsv.at<cv::Vec3b>(i / 4096, i % 4096);
        const auto m = fishing::detail::bgr_to_hsv(p[0], p[1], p[2]);
        const bool red = q[1] >= 120 && q[2] >= 70 && (q[0] <= 10 || q[0] >= 170);
        if (m.h != q[0] || m.s != q[1] || m.v != q[2] || red != fishing::detail::is_disc_red(p[0], p[1], p[2])) {
            if (mismatches++ < 5) ADD_FAILURE() << p << " gives " << q << ", not " << m.h << "," << m.s << "," << m.v;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

#include <algorithm>
#include <array>
#include <random>

#include "fishing/components.h"

namespace {

TEST(MaskComponents, SameAsTheLibraryLabelling) {
    // Random blobs, lines and single pixels; diagonal contacts join components.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        cv::Mat m = cv::Mat::zeros(97, 131, CV_8U);
        std::uniform_int_distribution<int> x(0, 130), y(0, 96), r(0, 6);
        for (int i = 0; i < 40; ++i) cv::circle(m, {x(rng), y(rng)}, r(rng), 255, cv::FILLED);
        for (int i = 0; i < 20; ++i) m.at<unsigned char>(y(rng), x(rng)) = 255;
        for (int i = 0; i < 5; ++i) cv::line(m, {x(rng), y(rng)}, {x(rng), y(rng)}, 255, 1);
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(m, labels, stats, centroids, 8, CV_32S);
        using Box = std::array<int, 5>;
        std::vector<Box> mine, theirs;
        for (const auto& c : fishing::detail::mask_components(m)) {
            // Raster order: a component's first pixel is in its top row.
            if (!mine.empty()) {
                const auto& p = mine.back();
                EXPECT_LE(p[0], c.top);
            }
            mine.push_back({c.top, c.left, c.width, c.height, c.area});
        }
        for (int i = 1; i < n; ++i)
            theirs.push_back({stats.at<int>(i, cv::CC_STAT_TOP), stats.at<int>(i, cv::CC_STAT_LEFT),
                              stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT),
                              stats.at<int>(i, cv::CC_STAT_AREA)});
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(mine, theirs);
    }
    // A U whose arms meet only at the bottom is one component first seen at its left arm.
    cv::Mat u = cv::Mat::zeros(10, 10, CV_8U);
    u(cv::Rect(1, 1, 1, 8)) = 255;
    u(cv::Rect(8, 1, 1, 8)) = 255;
    u(cv::Rect(1, 8, 8, 1)) = 255;
    auto c = fishing::detail::mask_components(u);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].area, 8 + 8 + 6);
    EXPECT_EQ(c[0].width, 8);
}

}  // namespace
