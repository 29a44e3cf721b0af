// The region selector and the pick around it, on a virtual display.

#include <gtest/gtest.h>

#include <optional>

#include "wave_tool/region_selector.h"

using wave_tool::Region;

namespace {

TEST(RegionFromDrag, ReleaseGivesRegionOrNone) {
    struct Case {
        int x1, y1, x2, y2, wx, wy;
        std::optional<Region> want;
    };
    const Case cases[] = {
        {10, 10, 15, 15, 0, 0, Region{10, 10, 5, 5}},           // exactly 5 x 5
        {10, 10, 14, 110, 0, 0, std::nullopt},                  // 4 wide
        {10, 10, 110, 14, 0, 0, std::nullopt},                  // 4 high
        {100, 200, 40, 150, 1920, 0, Region{1960, 150, 60, 50}},  // dragged up and left
        {40, 150, 100, 200, 1920, 0, Region{1960, 150, 60, 50}},
        {30, 30, 30, 30, 0, 0, std::nullopt},                   // a click
        {10, 10, 2500, 40, 0, 0, Region{10, 10, 2490, 30}},     // past the window's edge, unclamped
        {10, 10, -20, 40, 0, 0, Region{-20, 10, 30, 30}},
        {0, 0, 300, 200, -1920, 0, Region{-1920, 0, 300, 200}},  // a monitor left of the primary one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
        EXPECT_EQ(wave_tool::region_from_drag(c.x1, c.y1, c.x2, c.y2, c.wx, c.wy), c.want);
    }
}

}  // namespace
