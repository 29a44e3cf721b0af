// Frame analysis on drawn wheels: presence, relocation, the zone and the fish.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fish_home.h"
#include "fishing/detector.h"
#include "wheel_render.h"

using fishing::Detector;
using fishtest::WheelScene;

TEST(Analysis, SanityReadsADrawnWheel) {
    FishHome home;
    WheelScene s;
    s.fish = 200.0;
    Detector det(1920, 1080);
    auto r = det.analyze(fishtest::render_wheel(s), 1.0);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->fish_angle);
    EXPECT_NEAR(*r->fish_angle, 200.0, 1.0);
    auto z = fishing::zone_info(r->zone_angles);
    ASSERT_TRUE(z);
    EXPECT_NEAR(z->centre, 90.0, 1.0);
    EXPECT_NEAR(z->half, 23.0, 2.0);
}
