// The zone and fish steps of the frame analysis on HSV squares drawn on the
// detector's own grids, with the time stamps given by the test.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fish_home.h"
#include "probe.h"

using fishing::Angles;
using fishing::Detector;
using fishing::DetectorProbe;
using fishtest::paint;
using fishtest::within;

namespace {

const cv::Vec3b YELLOW{28, 200, 200};
const cv::Vec3b BRIGHT{0, 20, 240};

bool zone_ring(const Detector& d, double r) { return d.r_in + 3.0 <= r && r <= d.r_out; }

// A zone of the given half-width around centre on the zone ring.
cv::Mat zone_square(const Detector& d, double centre, double half) {
    cv::Mat sq = fishtest::hsv_square(d);
    paint(d, sq, YELLOW, [&](double a, double r) {
        return zone_ring(d, r) && fishing::ang_diff(a, centre) <= half;
    });
    return sq;
}

double centre_of(const Angles& a) { return fishing::zone_info(a).value().centre; }

}  // namespace

TEST(ZoneStep, TightensOnlyAboveThirtyFivePercentOfTheRing) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    const int zn = cv::countNonZero(d.zone_annulus);
    const int limit = static_cast<int>(0.35 * zn);
    for (int extra : {0, 1}) {
        cv::Mat sq = fishtest::hsv_square(d);
        // The first pixels of the zone ring in row order: most at saturation 100,
        // one in ten at 250, so the 90th percentile lies between them.
        int n = 0;
        for (int r = 0; r < sq.rows; ++r)
            for (int c = 0; c < sq.cols; ++c)
                if (d.zone_annulus.at<uchar>(r, c) && n < limit + extra) {
                    sq.at<cv::Vec3b>(r, c) = cv::Vec3b(28, n % 10 == 0 ? 250 : 100, 200);
                    ++n;
                }
        (void)DetectorProbe::zone(d, sq, 10.0);
        const int kept = cv::countNonZero(d.dbg_masks.at("zone"));
        if (extra == 0)
            EXPECT_EQ(kept, limit);
        else
            EXPECT_LT(kept, limit / 5) << "only the pixels above the 90th percentile stay";
    }
}

TEST(ZoneStep, HalfWidthBoundsAndFewPixels) {
    struct Case {
        double half;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{6.0, false}, {10.0, true}, {23.0, true}, {42.0, true}}) {
        FishHome home;
        Detector d(1920, 1080, home.paths());
        Angles out = DetectorProbe::zone(d, zone_square(d, 200.0, c.half), 5.0);
        EXPECT_EQ(!out.empty(), c.accepted) << c.half;
        EXPECT_EQ(d._zone_cache.has_value(), c.accepted) << c.half;
    }
    // Nine pixels and no cache: handed back as they are.
    FishHome home;
    Detector d(1920, 1080, home.paths());
    cv::Mat sq = fishtest::hsv_square(d);
    for (int k = 0; k < 9; ++k) sq.at<cv::Vec3b>(fishtest::ring_pixel(d, 40.0 + 2 * k, 68.0)) = YELLOW;
    EXPECT_EQ(DetectorProbe::zone(d, sq, 5.0).size(), 9u);
    EXPECT_FALSE(d._zone_cache);
}

TEST(ZoneStep, WideZoneIsClusteredToItsDenseBand) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    cv::Mat sq = zone_square(d, 300.0, 22.0);
    // Sparse yellow dots all round the ring widen the raw zone to the whole circle.
    for (int a = 0; a < 360; a += 15) sq.at<cv::Vec3b>(fishtest::ring_pixel(d, a, 70.0)) = YELLOW;
    Angles out = DetectorProbe::zone(d, sq, 5.0);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(centre_of(out), 300.0, 1.0);
    EXPECT_LE(fishing::zone_info(out)->half, 26.0);
}

TEST(ZoneStep, JumpsAreRefusedThreeTimesAgainstAFreshCacheAndTheFourthPasses) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    const Angles first = DetectorProbe::zone(d, zone_square(d, 90.0, 20.0), 10.0);
    ASSERT_FALSE(first.empty());
    // 25 degrees away is no jump.
    Angles near = DetectorProbe::zone(d, zone_square(d, 115.0, 20.0), 10.1);
    EXPECT_NEAR(centre_of(near), 115.0, 1.0);
    const double cached = centre_of(near);
    for (int k = 1; k <= 3; ++k) {
        Angles o = DetectorProbe::zone(d, zone_square(d, 160.0, 20.0), 10.1 + 0.1 * k);
        EXPECT_NEAR(centre_of(o), cached, 1e-9) << "jump " << k << " falls back on the cache";
        EXPECT_EQ(d._zone_rej, k);
    }
    Angles fourth = DetectorProbe::zone(d, zone_square(d, 160.0, 20.0), 10.5);
    EXPECT_NEAR(centre_of(fourth), 160.0, 1.0);
    EXPECT_EQ(d._zone_rej, 0);
}

TEST(ZoneStep, CacheIsFreshBelowOnePointTwoSeconds) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    (void)DetectorProbe::zone(d, zone_square(d, 90.0, 20.0), 0.0);
    // A frame without a zone 1.19 s later still gets the cached zone...
    EXPECT_NEAR(centre_of(DetectorProbe::zone(d, fishtest::hsv_square(d), 1.19)), 90.0, 1.0);
    // ...and a jump then is refused; exactly 1.2 s after the cache is stale:
    // no fallback, and a jump is accepted at once.
    EXPECT_FALSE(DetectorProbe::zone(d, zone_square(d, 200.0, 20.0), 1.19).empty());
    EXPECT_NEAR(centre_of(d._zone_cache->angles), 90.0, 1.0);
    EXPECT_TRUE(DetectorProbe::zone(d, fishtest::hsv_square(d), 1.2).empty());
    EXPECT_NEAR(centre_of(DetectorProbe::zone(d, zone_square(d, 200.0, 20.0), 1.2)), 200.0, 1.0);
}

namespace {

// A round bright mark of about n pixels at angle a, radius 66.
cv::Mat with_marks(const Detector& d, const std::vector<std::pair<double, double>>& marks) {
    cv::Mat sq = fishtest::hsv_square(d);
    for (auto [a, radius] : marks) cv::circle(sq, fishtest::ring_pixel(d, a, 66.0), static_cast<int>(radius), cv::Scalar(BRIGHT), cv::FILLED);
    return sq;
}

}  // namespace

TEST(FishStep, PixelFloorsAndTheBlobFilters) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    // Three bright pixels: no search at all, and the history is not even aged.
    d.blob_hist.emplace_back(10.0, fishing::BlobTrack{0.0, 10.0, 0.0});
    cv::Mat three = fishtest::hsv_square(d);
    for (int k = 0; k < 3; ++k) three.at<cv::Vec3b>(fishtest::ring_pixel(d, 100.0, 60.0 + 3 * k)) = BRIGHT;
    EXPECT_FALSE(DetectorProbe::fish(d, three, 5.0));
    EXPECT_EQ(d.blob_hist.size(), 1u);

    struct Case {
        const char* name;
        std::vector<cv::Point> offsets;  // pixels relative to the ring point at 100 degrees
        bool found;
    };
    std::vector<cv::Point> line11, line12, thick;
    for (int k = 0; k < 11; ++k) line11.emplace_back(0, k - 5);
    for (int k = 0; k < 12; ++k) line12.emplace_back(0, k - 6);
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x) thick.emplace_back(x, y);
    const std::vector<Case> cases = {
        {"two pixels", {{0, 0}, {1, 0}}, false},
        {"three pixels", {{0, 0}, {1, 0}, {2, 0}}, true},
        {"streak of 11", line11, true},
        {"streak of 12", line12, false},
        {"5x5 block", thick, true},
    };
    for (const auto& c : cases) {
        Detector e(1920, 1080, home.paths());
        cv::Mat sq = fishtest::hsv_square(e);
        // Two far-off pixels make sure the search runs even for the small cases.
        sq.at<cv::Vec3b>(fishtest::ring_pixel(e, 280.0, 58.0)) = BRIGHT;
        sq.at<cv::Vec3b>(fishtest::ring_pixel(e, 200.0, 74.0)) = BRIGHT;
        const cv::Point p = fishtest::ring_pixel(e, 100.0, 66.0);
        for (auto o : c.offsets) sq.at<cv::Vec3b>(p + o) = BRIGHT;
        auto a = DetectorProbe::fish(e, sq, 1.0);
        EXPECT_EQ(a.has_value(), c.found) << c.name;
        if (a) {
            EXPECT_NEAR(*a, 100.0, 3.0) << c.name;
        }
    }
}

TEST(FishStep, BrightRingTightensAboveEightPercent) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    const int ann_n = cv::countNonZero(d.annulus);
    for (int extra : {0, 1}) {
        cv::Mat sq = fishtest::hsv_square(d);
        // One bright mark, and dull-bright pixels (value 180) that bring the
        // bright share of the ring to exactly its 8 % limit, or one pixel over.
        int n = paint(d, sq, cv::Vec3b(0, 20, 250), [&](double a, double r) {
            return fishing::ang_diff(a, 90.0) <= 3.0 && r >= 63 && r <= 69;
        });
        for (int r = 0; r < sq.rows; ++r)
            for (int c = 0; c < sq.cols; ++c)
                if (d.annulus.at<uchar>(r, c) && n < static_cast<int>(0.08 * ann_n) + extra && r < d.box) {
                    sq.at<cv::Vec3b>(r, c) = cv::Vec3b(0, 20, 180);
                    ++n;
                }
        (void)DetectorProbe::fish(d, sq, 1.0 + extra);
        const int kept = cv::countNonZero(d.dbg_masks.at("fish"));
        if (extra == 0)
            EXPECT_EQ(kept, static_cast<int>(0.08 * ann_n));
        else
            EXPECT_LT(kept, 100) << "only pixels above the 97th percentile stay";
    }
}

TEST(FishStep, BlobAcrossTheSeamAveragesNearZero) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    cv::Mat sq = fishtest::hsv_square(d);
    paint(d, sq, BRIGHT, [&](double a, double r) { return within(a, 355.0, 5.0) && r >= 64 && r <= 68; });
    auto a = DetectorProbe::fish(d, sq, 1.0);
    ASSERT_TRUE(a);
    EXPECT_LT(fishing::ang_diff(*a, 0.0), 1.0);
}

TEST(FishStep, StillMarksDropOutAfterFourTenthsOfASecond) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    const cv::Mat still = with_marks(d, {{40.0, 4}});
    EXPECT_TRUE(DetectorProbe::fish(d, still, 1.0));
    EXPECT_TRUE(DetectorProbe::fish(d, still, 1.2));
    EXPECT_TRUE(DetectorProbe::fish(d, still, 1.4));
    EXPECT_FALSE(DetectorProbe::fish(d, still, 1.45)) << "a lone still mark is no fish";
    // A moving fish beside the still mark is chosen.
    auto a = DetectorProbe::fish(d, with_marks(d, {{40.0, 4}, {180.0, 4}}), 1.5);
    ASSERT_TRUE(a);
    EXPECT_NEAR(*a, 180.0, 2.0);
    // Unmatched for more than 0.3 s, the still mark's track is forgotten and it
    // counts as new again.
    (void)DetectorProbe::fish(d, with_marks(d, {{250.0, 4}}), 1.9);
    a = DetectorProbe::fish(d, still, 1.95);
    ASSERT_TRUE(a);
    EXPECT_NEAR(*a, 40.0, 2.0);
}

TEST(FishStep, ChoiceByLastAngleThenSize) {
    struct Case {
        std::optional<double> last;
        std::vector<std::pair<double, double>> marks;  // angle, radius
        double expected;
    };
    const std::vector<Case> cases = {
        {100.0, {{130.0, 3}, {300.0, 5}}, 130.0},
        {200.0, {{130.0, 3}, {300.0, 5}}, 300.0},
        {std::nullopt, {{130.0, 3}, {300.0, 5}}, 300.0},
        {std::nullopt, {{120.0, 4}, {240.0, 4}}, 240.0},  // equal size: the greater angle
    };
    for (const auto& c : cases) {
        FishHome home;
        Detector d(1920, 1080, home.paths());
        if (c.last) d.fish_hist.emplace_back(0.9, *c.last);
        auto a = DetectorProbe::fish(d, with_marks(d, c.marks), 1.0);
        ASSERT_TRUE(a);
        EXPECT_NEAR(*a, c.expected, 2.0);
    }
}
