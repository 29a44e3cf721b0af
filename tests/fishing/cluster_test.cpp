// Zone centre, half-width and the densest-run clustering of zone angles.

#include <gtest/gtest.h>

#include "fishing/cluster.h"

using fishing::Angles;
using fishing::zone_cluster;
using fishing::zone_info;

namespace {

// n angles in every whole degree from a to b (inclusive), spread inside the degree.
void band(Angles& v, int a, int b, int n) {
    for (int d = a; d <= b; ++d)
        for (int k = 0; k < n; ++k) v.push_back((d % 360) + (k + 0.5) / (n + 1));
}

}  // namespace

TEST(ZoneCluster, SolidBandWithScatterKeepsTheBandAndItsWidenedMargins) {
    Angles v;
    band(v, 100, 145, 18);
    // Eleven scattered angles, at most two in any degree; three fall in the
    // margins that the widening adds.
    for (double a : {99.2, 146.4, 147.8, 10.0, 10.5, 200.0, 250.0, 251.0, 300.0, 330.0, 331.0}) v.push_back(a);
    Angles out = zone_cluster(v);
    EXPECT_EQ(out.size(), 46u * 18u + 3u);
    // Input order and values are kept.
    EXPECT_EQ(out.front(), v.front());
    EXPECT_EQ(out.back(), 147.8);
    auto in = zone_info(out);
    ASSERT_TRUE(in);
    EXPECT_NEAR(in->centre, 123.03, 0.05);
    EXPECT_NEAR(in->half, 24.77, 0.05);
    // The scatter makes the whole input look nearly as wide as the ring.
    EXPECT_GT(zone_info(v)->half, 170.0);
}

TEST(ZoneCluster, RunAcrossTheSeamBeatsItsPartFromBinZero) {
    Angles v;
    band(v, 340, 359, 18);
    band(v, 0, 25, 18);
    EXPECT_EQ(zone_cluster(v).size(), 828u);
}

TEST(ZoneCluster, TableOfEdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, int>> bands;  // first, last degree, angles per degree
        std::size_t expected;
        double first_kept;  // -1: nothing kept
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0, -1},
        {"nine in one degree", {{50, 50, 9}}, 0, -1},
        {"full ring has no end", {{0, 359, 5}}, 0, -1},
        // Equal weight: the run that starts lower wins.
        {"two equal bands", {{200, 209, 10}, {50, 59, 10}}, 100, 50},
        // 298..22 is 85 bins wide; its part from bin 0 on is returned.
        {"wide seam run", {{300, 359, 18}, {0, 20, 18}}, 21 * 18, 0},
        {"run of exactly 70 bins", {{100, 165, 18}}, 66 * 18, 100},
        {"run of 71 bins", {{100, 166, 18}}, 0, -1},
    };
    for (const auto& c : cases) {
        Angles v;
        for (auto [a, b, n] : c.bands) band(v, a, b, n);
        Angles out = zone_cluster(v);
        EXPECT_EQ(out.size(), c.expected) << c.name;
        if (c.first_kept >= 0 && !out.empty()) {
            double lo = 400;
            for (double a : out) lo = std::min(lo, a);
            EXPECT_EQ(static_cast<int>(lo), c.first_kept) << c.name;
        }
    }
}

TEST(ZoneInfo, FewerThanTenIsNoZoneAndTheSeamAverages) {
    EXPECT_FALSE(zone_info({}));
    EXPECT_FALSE(zone_info(Angles(9, 10.0)));
    Angles v;
    for (int i = 0; i < 5; ++i) {
        v.push_back(350.0);
        v.push_back(10.0);
    }
    auto z = zone_info(v);
    ASSERT_TRUE(z);
    EXPECT_NEAR(fishing::ang_diff(z->centre, 0.0), 0.0, 1e-9);
    EXPECT_NEAR(z->half, 10.0, 1e-9);
}

TEST(AngleDifference, FlooredModuloAcrossTheSeam) {
    EXPECT_DOUBLE_EQ(fishing::signed_diff(2.0, 358.0), 4.0);
    EXPECT_DOUBLE_EQ(fishing::signed_diff(358.0, 2.0), -4.0);
    EXPECT_DOUBLE_EQ(fishing::signed_diff(0.0, 180.0), -180.0);
    EXPECT_DOUBLE_EQ(fishing::ang_diff(10.0, 350.0), 20.0);
}
