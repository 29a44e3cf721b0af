// Key hold times, the pauses between keys and the press guard.

#include <gtest/gtest.h>

#include <cmath>

#include "core/clock.h"
#include "platform/fake/fake_keys.h"
#include "wave_engine/key_timing.h"

namespace {

using wave_engine::_human_gap;

TEST(KeyTiming, GapStatisticsOfTheDefaultRange) {
    core::Random rng(12345);
    const int n = 20000;
    int above_hi = 0;
    double sum = 0, lo_seen = 1, hi_seen = 0;
    for (int i = 0; i < n; ++i) {
        double g = _human_gap(rng, 0.08, 0.2);
        sum += g;
        lo_seen = std::min(lo_seen, g);
        hi_seen = std::max(hi_seen, g);
        // Without a hesitation a gap beyond 0.26 s (4 sd above the middle) is all but impossible.
        if (g > 0.26) ++above_hi;
    }
    EXPECT_GE(lo_seen, 0.048);
    EXPECT_LE(hi_seen, 0.5);
    // 8 % of the gaps are stretched by 2.0 on average: the mean moves from 0.14 to 0.1512 s.
    EXPECT_NEAR(sum / n, 0.1512, 0.002);
    // About 60 % of those hesitations land beyond 0.26 s, where plain gaps almost never go.
    double share = static_cast<double>(above_hi) / n;
    EXPECT_GT(share, 0.04);
    EXPECT_LT(share, 0.058);
}

TEST(KeyTiming, GapClamps) {
    struct Case {
        double lo, hi, min, max;
    };
    const Case cases[] = {
        {0.1, 0.1, 0.06, 0.25},   // equal bounds: sd 0.008, within 0.6 lo .. 2.5 hi
        {0.0, 0.0, 0.0, 0.0},     // nothing at all
        {0.5, 0.1, 0.3, 0.3},     // crossed bounds: the lower wins, exactly 0.6 × lo
    };
    for (const auto& c : cases) {
        core::Random rng(1);
        for (int i = 0; i < 2000; ++i) {
            double g = _human_gap(rng, c.lo, c.hi);
            EXPECT_GE(g, c.min - 1e-12);
            EXPECT_LE(g, c.max + 1e-12);
        }
    }
}

TEST(KeyTiming, HoldsStayWithinTheirRange) {
    core::Random rng(99);
    double lo = 1, hi = 0;
    for (int i = 0; i < 10000; ++i) {
        double h = wave_engine::press_hold(rng);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
    }
    EXPECT_GE(lo, 0.045);
    EXPECT_LT(hi, 0.115);
    EXPECT_LT(lo, 0.047);
    EXPECT_GT(hi, 0.113);
}

TEST(KeyTiming, PressGuardReleasesWhenUnwound) {
    core::VirtualClock clock;
    platform::fake::FakeKeySink keys(clock);
    try {
        wave_engine::PressGuard g(keys, "e");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(keys.held().empty());
    ASSERT_EQ(keys.events().size(), 2u);
    // A name the injector refuses sends nothing and is an error naming it.
    try {
        wave_engine::PressGuard g(keys, "nosuchkey");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("nosuchkey"), std::string::npos);
    }
    EXPECT_EQ(keys.events().size(), 2u);
}

TEST(KeyTiming, OnlySingleLatinLettersAreTyped) {
    for (const char* ok : {"A", "z", "Q"}) EXPECT_TRUE(wave_engine::typeable_letter(ok)) << ok;
    for (const char* bad : {"", "AB", "7", "esc", "ก", "?", " "}) EXPECT_FALSE(wave_engine::typeable_letter(bad)) << bad;
}

}  // namespace
