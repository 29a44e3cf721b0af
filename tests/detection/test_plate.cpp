// Ink, plate, border and glow tests on hand-made HSV planes, at the edges of
// their thresholds.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detection/plate.h"

namespace {

using namespace detection;
using namespace detection::detail;

cv::Mat hsv_of(int rows, int cols, int h, int s, int v) {
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(h, s, v));
}
cv::Mat v_of(const cv::Mat& hsv) {
    cv::Mat v;
    cv::extractChannel(hsv, v, 2);
    return v;
}
cv::Mat s_of(const cv::Mat& hsv) {
    cv::Mat s;
    cv::extractChannel(hsv, s, 1);
    return s;
}

TEST(PixelClasses, InkAndOrangeBounds) {
    struct Case {
        int h, s, v;
        bool ink, orange;
    };
    const Case cases[] = {
        {0, 99, 136, true, false},  {0, 100, 136, false, false}, {0, 99, 135, false, false},
        {6, 91, 50, false, true},   {30, 91, 50, false, true},   {5, 91, 50, false, false},
        {31, 91, 50, false, false}, {15, 90, 50, false, false},
    };
    for (const Case& c : cases) {
        cv::Mat hsv = hsv_of(10, 10, c.h, c.s, c.v);
        cv::Mat v = v_of(hsv);
        EXPECT_DOUBLE_EQ(_white_frac_at(hsv, v, 5, 5, 10), c.ink ? 1.0 : 0.0)
            << c.h << "/" << c.s << "/" << c.v;
        auto st = _tile_body_stats(hsv, v, 5, 5, 10);
        ASSERT_TRUE(st.has_value());
        EXPECT_DOUBLE_EQ(st->orange, c.orange ? 1.0 : 0.0) << c.h << "/" << c.s << "/" << c.v;
    }
}

TEST(PlateSquare, EdgesTruncateTowardZero) {
    cv::Mat hsv = hsv_of(100, 100, 0, 0, 50);
    cv::Mat v = v_of(hsv);
    // Left edge -0.6 truncates to column 0 and lies in the frame; -1.0 does not.
    EXPECT_TRUE(_tile_body_stats(hsv, v, 9.4, 50, 20).has_value());
    EXPECT_FALSE(_tile_body_stats(hsv, v, 9.0, 50, 20).has_value());
    EXPECT_DOUBLE_EQ(_white_frac_at(hsv, v, 9.0, 50, 20), 0.0);
    EXPECT_FALSE(_is_tile_at(hsv, v, 9.0, 50, 20));
    // An end of exactly W (or H) still lies in the frame.
    EXPECT_TRUE(_tile_body_stats(hsv, v, 90, 90, 20).has_value());
    EXPECT_TRUE(_tile_body_stats(hsv, v, 90.6, 50, 20).has_value());  // end 100.6 truncates to 100
    EXPECT_FALSE(_tile_body_stats(hsv, v, 91.0, 50, 20).has_value());
    // A square of no pixels gives the neutral results, not a division by zero.
    EXPECT_FALSE(_tile_body_stats(hsv, v, 50.5, 50.5, 0.5).has_value());
    EXPECT_DOUBLE_EQ(_white_frac_at(hsv, v, 50.5, 50.5, 0.5), 0.0);
}

TEST(PlateStatsTest, BodyShareAndOrangeFallback) {
    // A 10 x 10 square: the first n_body pixels dark (V 100), the rest bright
    // (V 200); the first n_orange pixels orange.
    auto square = [](int n_body, int n_orange) {
        cv::Mat hsv = hsv_of(10, 10, 0, 0, 200);
        for (int i = 0; i < 100; ++i) {
            auto& px = hsv.at<cv::Vec3b>(i / 10, i % 10);
            if (i < n_body)
                px[2] = 100;
            if (i < n_orange) {
                px[0] = 15;
                px[1] = 200;
            }
        }
        return hsv;
    };
    {
        cv::Mat hsv = square(35, 0);  // exactly 35 % dark: statistics of those pixels
        auto st = _tile_body_stats(hsv, v_of(hsv), 5, 5, 10);
        ASSERT_TRUE(st);
        EXPECT_DOUBLE_EQ(st->med, 100.0);
        EXPECT_DOUBLE_EQ(st->std, 0.0);
    }
    {
        cv::Mat hsv = square(34, 0);  // fewer and not orange: too bright
        EXPECT_FALSE(_tile_body_stats(hsv, v_of(hsv), 5, 5, 10));
    }
    {
        cv::Mat hsv = square(34, 36);  // fewer but orange: whole-square statistics
        auto st = _tile_body_stats(hsv, v_of(hsv), 5, 5, 10);
        ASSERT_TRUE(st);
        EXPECT_DOUBLE_EQ(st->med, 200.0);
        EXPECT_DOUBLE_EQ(st->orange, 0.36);
        EXPECT_NEAR(st->std, std::sqrt(0.34 * 0.66) * 100.0, 1e-9);
    }
    {
        cv::Mat hsv = square(34, 35);  // orange share exactly 0.35 is not orange
        EXPECT_FALSE(_tile_body_stats(hsv, v_of(hsv), 5, 5, 10));
    }
    {
        // An even count takes the mean of the two middle values.
        cv::Mat hsv = hsv_of(2, 2, 0, 0, 10);
        hsv.at<cv::Vec3b>(1, 0)[2] = 20;
        hsv.at<cv::Vec3b>(1, 1)[2] = 21;
        auto st = _tile_body_stats(hsv, v_of(hsv), 1, 1, 2);
        ASSERT_TRUE(st);
        EXPECT_DOUBLE_EQ(st->med, 15.0);
    }
}

// The statistics as counting every pixel once in one histogram gives them, on
// random planes of a few values (long runs of one value, as on a plate) and of
// every value, in squares of every width remainder, orange or not.
TEST(PlateStatsTest, SameAsOneHistogramOfEveryPixel) {
    auto reference = [](const cv::Mat& hsv, double cx, double cy, double side) -> std::optional<PlateStats> {
        const int x0 = static_cast<int>(cx - side / 2), y0 = static_cast<int>(cy - side / 2);
        const int x1 = static_cast<int>(cx + side / 2), y1 = static_cast<int>(cy + side / 2);
        if (x0 < 0 || y0 < 0 || x1 > hsv.cols || y1 > hsv.rows || x1 <= x0 || y1 <= y0) return std::nullopt;
        std::array<std::int64_t, 256> all{}, body{};
        std::int64_t orange = 0, n = 0, n_body = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
                orange += p[0] >= 6 && p[0] <= 30 && p[1] > 90;
                ++all[p[2]];
                ++n;
                if (p[2] < 160) ++body[p[2]], ++n_body;
            }
        auto med_std = [](const std::array<std::int64_t, 256>& h, std::int64_t count) {
            auto nth = [&](std::int64_t k) {
                std::int64_t seen = 0;
                for (int i = 0; i < 256; ++i)
                    if ((seen += h[i]) > k) return static_cast<double>(i);
                return 255.0;
            };
            const double med = count % 2 ? nth(count / 2) : (nth(count / 2 - 1) + nth(count / 2)) / 2.0;
            double sum = 0.0, ss = 0.0;
            for (int i = 0; i < 256; ++i) sum += static_cast<double>(h[i]) * i;
            const double mean = sum / static_cast<double>(count);
            for (int i = 0; i < 256; ++i)
                if (h[i]) ss += static_cast<double>(h[i]) * ((i - mean) * (i - mean));
            return std::pair{med, std::sqrt(ss / static_cast<double>(count))};
        };
        PlateStats st;
        st.orange = static_cast<double>(orange) / static_cast<double>(n);
        if (static_cast<double>(n_body) < 0.35 * static_cast<double>(n)) {
            if (st.orange <= 0.35) return std::nullopt;
            std::tie(st.med, st.std) = med_std(all, n);
            return st;
        }
        std::tie(st.med, st.std) = med_std(body, n_body);
        return st;
    };
    cv::RNG rng(8);
    int compared = 0;
    for (int trial = 0; trial < 40; ++trial) {
        cv::Mat hsv(90, 120, CV_8UC3);
        if (trial % 2) {
            rng.fill(hsv, cv::RNG::UNIFORM, 0, 256);
        } else {
            // Few values: hues in and out of orange, values on both sides of 160.
            const int vals[] = {10, 100, 159, 160, 200};
            for (int y = 0; y < hsv.rows; ++y)
                for (int x = 0; x < hsv.cols; ++x)
                    hsv.at<cv::Vec3b>(y, x) =
                        cv::Vec3b(static_cast<std::uint8_t>(rng.uniform(0, 3) * 12),
                                  static_cast<std::uint8_t>(rng.uniform(80, 200)),
                                  static_cast<std::uint8_t>(vals[rng.uniform(0, trial % 5 + 1)]));
        }
        for (int k = 0; k < 30; ++k) {
            const double side = rng.uniform(1.0, 60.0);
            const double cx = rng.uniform(0.0, 120.0), cy = rng.uniform(0.0, 90.0);
            const auto want = reference(hsv, cx, cy, side);
            const auto got = _tile_body_stats(hsv, v_of(hsv), cx, cy, side);
            ASSERT_EQ(got.has_value(), want.has_value()) << trial << " " << k;
            if (!want) continue;
            ++compared;
            EXPECT_EQ(got->med, want->med);
            EXPECT_EQ(got->std, want->std);
            EXPECT_EQ(got->orange, want->orange);
        }
    }
    EXPECT_GT(compared, 300);
}

TEST(PlateRule, StrictBounds) {
    struct Case {
        PlateStats st;
        bool plate;
    };
    const Case cases[] = {
        {{131.9, 43.9, 0.0}, true},   {{132.0, 10.0, 0.0}, false},  {{100.0, 44.0, 0.0}, false},
        {{200.0, 80.0, 0.35}, false}, {{200.0, 80.0, 0.351}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plate_rule(c.st), c.plate) << c.st.med << " " << c.st.std << " " << c.st.orange;
}

TEST(GlyphCandidates, SizeLimits) {
    struct Case {
        int frame_h, w, h;
        bool kept;
    };
    const Case cases[] = {
        {100, 8, 12, false}, {100, 8, 13, true},   {100, 10, 35, true}, {100, 10, 36, false},
        {100, 38, 20, true}, {100, 39, 20, false}, {100, 2, 25, true},  {100, 1, 25, false},
    };
    for (const Case& c : cases) {
        // A white blob on a dark, smooth background, which passes the plate rule.
        cv::Mat frame(c.frame_h, 200, CV_8UC3, cv::Scalar(50, 50, 50));
        cv::rectangle(frame, cv::Rect(100 - c.w / 2, c.frame_h / 2 - c.h / 2, c.w, c.h),
                      cv::Scalar(230, 230, 230), cv::FILLED);
        GlyphCandidates gc = _row_glyph_candidates(frame);
        EXPECT_EQ(gc.out.size(), c.kept ? 1u : 0u) << c.w << "x" << c.h;
        if (c.kept && !gc.out.empty()) {
            EXPECT_EQ(gc.out[0].width, c.w);
            EXPECT_EQ(gc.out[0].height, c.h);
        }
    }
}

TEST(GlyphCandidates, NeedAPlate) {
    // The same blob on a bright background has no plate around it.
    cv::Mat frame(100, 200, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::rectangle(frame, cv::Rect(95, 40, 10, 20), cv::Scalar(250, 250, 250), cv::FILLED);
    cv::Mat hsv;
    EXPECT_TRUE(_row_glyph_candidates(frame).out.empty());
}

TEST(BorderRing, RadiiFollowThePitch) {
    cv::Mat v(400, 400, CV_8U, cv::Scalar(100));
    struct Case {
        double step;
        int last;
    };
    for (const Case& c : {Case{20, 12}, Case{27.2, 12}, Case{40, 20}, Case{60, 32}}) {
        RingProfile rp = ring_profile(v, 200, 200, c.step);
        ASSERT_FALSE(rp.radii.empty());
        EXPECT_EQ(rp.radii.front(), 6);
        EXPECT_EQ(rp.radii.back(), c.last) << c.step;
    }
    // Near the left edge the rings stop before one would reach column -1.
    RingProfile rp = ring_profile(v, 15.0, 200, 60);
    EXPECT_EQ(rp.radii.back(), 14);
}

TEST(BorderRing, PeakRule) {
    auto peak = [](std::vector<double> prof, std::vector<int> radii, double step) {
        return border_peak(RingProfile{std::move(prof), std::move(radii)}, step);
    };
    const std::vector<int> r5 = {6, 8, 10, 12, 14};
    EXPECT_FALSE(peak({50, 50, 50, 50, 50}, r5, 20));    // flat
    EXPECT_FALSE(peak({90, 50, 50, 50, 50}, r5, 20));    // peak on the first ring
    EXPECT_FALSE(peak({50, 50, 50, 50, 90}, r5, 20));    // still rising at the last
    EXPECT_FALSE(peak({50, 90}, {6, 8}, 20));            // too few rings
    EXPECT_TRUE(peak({50, 68, 50}, {6, 8, 10}, 32));     // drops of exactly 18, radius 8 = step / 4
    EXPECT_FALSE(peak({50, 68, 50}, {6, 8, 10}, 32.1));  // peak radius below a quarter pitch
    EXPECT_FALSE(peak({50.1, 68, 50}, {6, 8, 10}, 32));  // 17.9 before
    EXPECT_FALSE(peak({50, 68, 50.1}, {6, 8, 10}, 32));  // 17.9 after
    EXPECT_TRUE(peak({40, 60, 90, 90, 30}, r5, 20));     // a tie keeps the first peak
}

TEST(BorderRing, TileImage) {
    // Plate 60, border 230 from radius 25 to 27, background 55.
    cv::Mat v(200, 200, CV_8U, cv::Scalar(55));
    cv::rectangle(v, cv::Rect(72, 72, 56, 56), cv::Scalar(230), cv::FILLED);
    cv::rectangle(v, cv::Rect(75, 75, 50, 50), cv::Scalar(60), cv::FILLED);
    EXPECT_TRUE(_tile_border_at(v, 100, 100, 66));
    cv::Mat flat(200, 200, CV_8U, cv::Scalar(60));
    EXPECT_FALSE(_tile_border_at(flat, 100, 100, 66));
}

TEST(Glow, InnerSquareAndClampedOuterRing) {
    // Bright from column 90 on.
    cv::Mat v(100, 100, CV_8U, cv::Scalar(50));
    v.colRange(90, 100).setTo(200);
    EXPECT_NE(_plate_glow(v, 95.0, 50, 20), 0.0);         // inner square ends at column 99
    EXPECT_DOUBLE_EQ(_plate_glow(v, 96.0, 50, 20), 0.0);  // would reach column 100

    // The inner half-side is 4 below a pitch of about 27.8, and grows after;
    // the inner square counts by its brighter half.
    cv::Mat b(200, 200, CV_8U, cv::Scalar(100));
    b(cv::Rect(96, 96, 7, 7)).setTo(200);  // 49 of the 81 (pitch 27) and of the 121 (pitch 28)
    EXPECT_DOUBLE_EQ(_plate_glow(b, 100, 100, 27), 100.0);
    EXPECT_NEAR(_plate_glow(b, 100, 100, 28), (49 * 200 + 12 * 100) / 61.0 - 100.0, 1e-9);

    // A bold dark letter across the middle of a lit plate on bright ground
    // (45 % of the inner square): the mean of the whole square would fall
    // below the ground; its brighter half is the plate's light.
    cv::Mat lit(200, 200, CV_8U, cv::Scalar(180));
    lit(cv::Rect(70, 70, 61, 61)).setTo(210);
    lit(cv::Rect(92, 93, 17, 14)).setTo(60);
    EXPECT_NEAR(_plate_glow(lit, 100, 100, 66), 30.0, 1e-9);

    // The outer square is clamped to the frame and its ring runs along the edge.
    cv::Mat e(100, 100, CV_8U, cv::Scalar(100));
    e.col(0).setTo(0);
    // step 40: inner 7 (columns 3..17, all 100), outer 23 clamped to columns 0..33, rows 27..73.
    const double ring = (2 * 33 * 100.0 + 47 * 100.0) / (2 * 34 + 2 * 47);
    EXPECT_NEAR(_plate_glow(e, 10, 50, 40), 100.0 - ring, 1e-9);
}

TEST(BlobWhiteStats, FractionAndMeanInk) {
    cv::Mat hsv = hsv_of(20, 20, 0, 0, 100);
    cv::Mat v = v_of(hsv), s = s_of(hsv);
    EXPECT_EQ(_blob_white_stats(v, s, Box(0, 0, 10, 10)), std::make_pair(0.0, 0.0));
    v(cv::Rect(0, 0, 10, 5)).setTo(200);
    EXPECT_EQ(_blob_white_stats(v, s, Box(0, 0, 10, 10)), std::make_pair(0.5, 200.0));
    EXPECT_EQ(_blob_white_stats(v, s, Box(0, 0, 10, 5)), std::make_pair(1.0, 200.0));
    // Saturated pixels are not ink, however bright.
    s.setTo(120);
    EXPECT_EQ(_blob_white_stats(v, s, Box(0, 0, 10, 5)), std::make_pair(0.0, 0.0));
}

}  // namespace
