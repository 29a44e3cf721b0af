// Frame analysis on drawn wheels (presence, relocation, the green count, the
// reset when the wheel is gone), the geometry refit and crop, letter reading
// and the debug drawings.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fish_home.h"
#include "fishing/debug_draw.h"
#include "fishing/detector.h"
#include "wheel_render.h"

using fishing::Detector;
using fishtest::WheelScene;

namespace {

WheelScene scene(double fish = 200.0) {
    WheelScene s;
    s.fish = fish;
    return s;
}

}  // namespace

TEST(Analysis, ReadsADrawnWheel) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    auto r = d.analyze(fishtest::render_wheel(scene()), 1.0);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->fish_angle);
    EXPECT_NEAR(*r->fish_angle, 200.0, 1.0);
    auto z = fishing::zone_info(r->zone_angles);
    ASSERT_TRUE(z);
    EXPECT_NEAR(z->centre, 90.0, 1.0);
    EXPECT_NEAR(z->half, 23.0, 2.0);
    EXPECT_EQ(r->crop.size(), cv::Size(240, 240));
    EXPECT_EQ(d.dbg_masks.size(), 3u);
}

TEST(Analysis, ShortCropAtTheFrameEdgeChangesNothing) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d.last_green = 7;
    d.round_no = 3;
    d.set_center(d.box - 1, 500);
    EXPECT_FALSE(d.analyze(fishtest::render_wheel(scene()), 1.0));
    EXPECT_EQ(d.last_green, 7);
    EXPECT_EQ(d.round_no, 3);
    d.set_center(900, 1080 - d.box + 1);
    EXPECT_EQ(d.crop(cv::Mat(1080, 1920, CV_8UC3)).rows, 2 * d.box - 1);
    d.set_center(d.box, d.box);
    cv::Mat f(1080, 1920, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat c = d.crop(f);
    EXPECT_EQ(c.size(), cv::Size(240, 240));
    EXPECT_EQ(c.data, f.data) << "the crop is a window on the frame";
}

TEST(Analysis, RedMeanOfFortyCountsAsPresent) {
    // A letter square (70 x 70 at 1080 lines) with exactly n red pixels.
    for (auto [n, present] : std::vector<std::pair<int, bool>>{{768, false}, {769, true}}) {
        FishHome home;
        Detector d(1920, 1080, home.paths());
        // Off the band: a failed relocation leaves the centre where it is.
        cv::Mat f(1080, 1920, CV_8UC3, cv::Scalar(150, 110, 40));
        cv::Mat sq = f(cv::Rect(d.cx - 35, d.cy - 35, 70, 70));
        for (int k = 0; k < n; ++k) sq.at<cv::Vec3b>(k / 70, k % 70) = cv::Vec3b(30, 30, 200);
        // mean = n * 255 / 4900: 768 gives 39.97.., 769 gives 40.02..
        EXPECT_EQ(d.analyze(f, 1.0).has_value(), present) << n;
    }
}

TEST(Analysis, MissingDiscRelocatesOnceAndReadsTheSecondPass) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    WheelScene s = scene();
    s.centre = {900, 800};
    s.caught = true;
    auto r = d.analyze(fishtest::render_wheel(s), 1.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(d.cx, 900);
    EXPECT_EQ(d.cy, 800);
    EXPECT_GE(d.last_green, 80) << "the green count of the second crop";

    // A wheel gone while a press waits: the count still follows the green
    // text, then the per-round state is reset.
    d.current_letter = "K";
    d.note_press(1.0);
    d.round_no = 4;
    d.round_rotation = 50.0;
    d.blob_hist.emplace_back(3.0, fishing::BlobTrack{});
    d.fish_hist.emplace_back(1.0, 3.0);
    WheelScene gone;
    gone.wheel = false;
    cv::Mat f = fishtest::render_wheel(gone);
    cv::rectangle(f, cv::Rect(850, 700, 100, 10), cv::Scalar(60, 220, 60), cv::FILLED);
    EXPECT_FALSE(d.analyze(f, 1.1));
    EXPECT_EQ(d.last_green, 1000);
    EXPECT_EQ(d.verify_green_max, 1000);
    EXPECT_EQ(d.round_no, 0);
    EXPECT_EQ(d.round_rotation, 0.0);
    EXPECT_TRUE(d.blob_hist.empty());
    EXPECT_FALSE(d.current_letter);
    EXPECT_EQ(d.fish_hist.size(), 1u) << "the fish history outlives the wheel";
    EXPECT_TRUE(d.pending_verify);
    EXPECT_EQ(d.cx, 900) << "no disc found: the centre stays";
    EXPECT_EQ(d.dbg_masks.size(), 3u) << "the masks of the last analysed frame stay";
}

TEST(Geometry, FitFollowsTheDiscRadiusAndKeepsTheSizesOnAnEqualBox) {
    struct Case {
        int screen_h;
        double crad;
        int box, letter_r;
        double r_in, r_out;
    };
    const std::vector<Case> cases = {
        {1440, 24.0, 120, 35, 57.0, 76.0},
        {1080, 30.0, 150, 43, 71.25, 95.0},
        {1080, 8.0, 60, 17, 28.5, 38.0},
        {1080, 120.0, 450, 131, 213.75, 285.0},
        {1080, 24.25, 121, 35, 57.59375, 76.0 * 24.25 / 24.0},
        // Same box as the constructor's: its radii stay.
        {1000, 22.25, 111, 32, 57.0 * 1000 / 1080.0, 76.0 * 1000 / 1080.0},
    };
    for (const auto& c : cases) {
        FishHome home;
        Detector d(c.screen_h * 16 / 9, c.screen_h, home.paths());
        d._fit_geometry(c.crad);
        EXPECT_EQ(d.box, c.box) << c.crad;
        EXPECT_EQ(d.letter_r, c.letter_r) << c.crad;
        EXPECT_DOUBLE_EQ(d.r_in, c.r_in) << c.crad;
        EXPECT_DOUBLE_EQ(d.r_out, c.r_out) << c.crad;
        EXPECT_EQ(d.ang.rows, 2 * c.box);
    }
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d._fit_geometry(30.0);
    const uchar* grid = d.ang.data;
    d._fit_geometry(30.0);
    EXPECT_EQ(d.ang.data, grid) << "a repeated radius rebuilds nothing";
}

namespace {

// A letter square in HSV with the glyph pixels of mask (0/1) letter-coloured
// on the red disc.
cv::Mat letter_square(const cv::Mat& mask) {
    cv::Mat sq(mask.size(), CV_8UC3, cv::Scalar(0, 220, 200));
    sq.setTo(cv::Scalar(25, 150, 230), mask);
    return sq;
}

cv::Mat block(int w, int h, int side = 70) {
    cv::Mat m = cv::Mat::zeros(side, side, CV_8U);
    m(cv::Rect(10, 10, w, h)) = 1;
    return m;
}

// An "L" of a given stroke width: shapes that overlap a block partly.
cv::Mat ell(int stroke) {
    cv::Mat m = cv::Mat::zeros(70, 70, CV_8U);
    m(cv::Rect(10, 10, stroke, 40)) = 1;
    m(cv::Rect(10, 50 - stroke, 30, stroke)) = 1;
    return m;
}

}  // namespace

TEST(LetterReading, BlankFramesAndTheStreak) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d.templates.add("A", ell(6));
    cv::Mat a = letter_square(ell(6));
    cv::Mat blank39 = letter_square(block(13, 3));  // 39 pixels
    EXPECT_FALSE(d.read_letter(blank39).letter);
    EXPECT_EQ(d.gap_frames, 1);
    auto forty = d.read_letter(letter_square(block(10, 4)));
    EXPECT_EQ(d.gap_frames, 0) << "40 pixels are a glyph";
    EXPECT_TRUE(forty.unknown_mask);

    std::vector<int> streaks;
    for (const cv::Mat* m : {&a, &a, &blank39, &a}) {
        (void)d.read_letter(*m);
        streaks.push_back(d.letter_streak);
    }
    EXPECT_EQ(streaks, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(d.current_letter, "A") << "one blank frame keeps the letter";
    d.round_rotation = 90.0;
    (void)d.read_letter(blank39);
    (void)d.read_letter(blank39);
    EXPECT_FALSE(d.current_letter);
    EXPECT_EQ(d.round_rotation, 0.0);
}

TEST(LetterReading, SureReadNeedsPointSevenAndAMarginOfPointZeroEight) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    // Equal best overlaps for two letters: a vote for the first in map order.
    d.templates.add("A", ell(6));
    d.templates.add("B", ell(6));
    auto r = d.read_letter(letter_square(ell(6)));
    EXPECT_EQ(r.letter, "A");
    EXPECT_TRUE(d.letter_is_guess);
    EXPECT_EQ(d.votes, std::vector<std::string>{"A"});
    ASSERT_TRUE(d.guess_mask);

    // One letter alone: any overlap of 0.7 or more is sure.
    Detector e(1920, 1080, home.paths());
    e.templates.add("A", ell(6));
    EXPECT_EQ(e.read_letter(letter_square(ell(6))).letter, "A");
    EXPECT_FALSE(e.letter_is_guess);
    EXPECT_TRUE(e.votes.empty());
    // Below 0.7 with no fonts: the letter in force is kept...
    EXPECT_EQ(e.read_letter(letter_square(block(30, 40))).letter, "A");
    // ...and with nothing in force the glyph comes back as its mask.
    Detector f(1920, 1080, home.paths());
    auto u = f.read_letter(letter_square(block(30, 40)));
    EXPECT_FALSE(u.letter);
    ASSERT_TRUE(u.unknown_mask);
    EXPECT_EQ(u.unknown_mask->size(), cv::Size(70, 70));
    EXPECT_EQ(cv::countNonZero(*u.unknown_mask), 1200);
    EXPECT_EQ(f.letter_streak, 0);
}

TEST(LetterReading, FontGuessNeedsPointThreeAndOneHundredPixels) {
    struct Case {
        cv::Mat glyph;
        bool voted;
    };
    const std::vector<Case> cases = {
        {block(10, 10), true},  // 100 pixels, a full block shape: overlap 1.0
        {block(11, 9), false},  // 99 pixels
        // A thin stroke with fewer pixels that stands half the square tall.
        {block(3, 18), true},   // 54 pixels, 18 rows: at least 0.5 x 35
        {block(4, 17), false},  // 68 pixels, 17 rows
    };
    for (const auto& c : cases) {
        FishHome home;
        Detector d(1920, 1080, home.paths());
        d.font_tpls = {{"Q", fishing::detail::_norm(block(20, 20)).value()}};
        auto r = d.read_letter(letter_square(c.glyph));
        EXPECT_EQ(r.letter.has_value(), c.voted);
        EXPECT_EQ(d.letter_is_guess, c.voted);
    }
}

TEST(LetterReading, PixelCountsFollowTheLetterSquare) {
    // On a 720-line wheel the letter square's half side is 23: a glyph needs
    // 40 x (23/35)^2 = 17.3 pixels, a font guess 43.2 (or half the side tall).
    FishHome home;
    Detector d(1280, 720, home.paths());
    ASSERT_EQ(d.letter_r, 23);
    d.font_tpls = {{"Q", fishing::detail::_norm(block(20, 20)).value()}};
    auto side = [](int w, int h) { return block(w, h); };
    EXPECT_FALSE(d.read_letter(letter_square(side(17, 1))).letter);
    EXPECT_EQ(d.gap_frames, 1) << "17 pixels are blank";
    EXPECT_FALSE(d.read_letter(letter_square(side(9, 2))).letter) << "18 pixels are a glyph but no guess";
    EXPECT_EQ(d.gap_frames, 0);
    EXPECT_FALSE(d.read_letter(letter_square(side(43, 1))).letter) << "43 pixels are too few for a guess";
    EXPECT_EQ(d.read_letter(letter_square(side(22, 2))).letter, "Q") << "44 pixels are guessed";
    // The fitted wheel counts, not the screen: a 1080-line wheel on it.
    Detector e(1280, 720, home.paths());
    e.font_tpls = d.font_tpls;
    e._fit_geometry(24.0);
    ASSERT_EQ(e.letter_r, 35);
    EXPECT_FALSE(e.read_letter(letter_square(block(22, 2))).letter);
}

TEST(LetterReading, AFontShapeOfAnotherLetterUnsettlesALearntRead) {
    // The glyph overlaps the one learnt "A" at 0.7 or more, a sure read on its
    // own; a font shape of "B" that fits it better makes it a font guess.
    const auto g = fishing::detail::_norm(ell(9)).value();
    ASSERT_GE(fishing::shape_iou(g, fishing::detail::_norm(ell(6)).value()), 0.7);
    struct Case {
        const char* font_char;
        std::string letter;
        bool guess;
    };
    for (const Case& c : {Case{"B", "B", true}, Case{"A", "A", false}}) {
        FishHome home;
        Detector d(1920, 1080, home.paths());
        d.templates.add("A", ell(6));
        d.font_tpls = {{c.font_char, g}};
        EXPECT_EQ(d.read_letter(letter_square(ell(9))).letter, c.letter) << c.font_char;
        EXPECT_EQ(d.letter_is_guess, c.guess) << c.font_char;
    }
}

TEST(LetterReading, VotesKeepTheLastNine) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d.templates.add("A", ell(6));
    d.templates.add("B", ell(6));
    d.votes = {"B", "B", "B", "C", "C", "C", "C", "X"};
    // Two more votes for A: the oldest B drops, C leads with four.
    (void)d.read_letter(letter_square(ell(6)));
    (void)d.read_letter(letter_square(ell(6)));
    EXPECT_EQ(d.votes.size(), 9u);
    EXPECT_EQ(d.votes.front(), "B");
    EXPECT_EQ(d.current_letter, "C");
}

TEST(DebugDrawings, AnnotateMarksTheRingAndLeavesTheCropAlone) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    WheelScene s = scene(200.0);
    cv::Mat f = fishtest::render_wheel(s);
    auto r = d.analyze(f, 1.0);
    ASSERT_TRUE(r);
    const cv::Mat before = r->crop.clone();
    auto count = [](const cv::Mat& img, cv::Scalar bgr) {
        cv::Mat m;
        cv::inRange(img, bgr, bgr, m);
        return cv::countNonZero(m);
    };
    fishing::WheelReading plain = *r;
    plain.zone_angles.clear();
    plain.fish_angle.reset();
    const cv::Mat none = fishing::annotate(d, plain, false, std::nullopt);
    EXPECT_EQ(count(none, {255, 0, 255}), 0);
    EXPECT_EQ(count(none, {255, 255, 0}), 0);
    EXPECT_EQ(count(none, {0, 255, 255}), 0);

    const cv::Mat img = fishing::annotate(d, *r, true, 240.0);
    EXPECT_EQ(cv::norm(r->crop, before, cv::NORM_INF), 0.0);
    // The fish circle is drawn round the fish, the prediction round 240 degrees.
    auto near = [&](cv::Scalar bgr, double a) {
        const double rr = (d.r_in + d.r_out) / 2, t = a * CV_PI / 180;
        cv::Rect around(static_cast<int>(d.box + rr * std::cos(t)) - 8, static_cast<int>(d.box + rr * std::sin(t)) - 8,
                        17, 17);
        return count(img(around), bgr);
    };
    EXPECT_GT(near({255, 0, 255}, 200.0), 20);
    EXPECT_GT(near({255, 255, 0}, 240.0), 15);
    EXPECT_GT(count(img, {0, 255, 255}), 0);
    EXPECT_GT(count(img(cv::Rect(0, 0, 120, 30)), {0, 255, 0}), 50) << "the letter and PRESS";

    // One to four zone angles give one dot, nine give three.
    for (auto [n, dots] : std::vector<std::pair<int, int>>{{1, 1}, {4, 1}, {9, 3}}) {
        fishing::WheelReading z = plain;
        for (int k = 0; k < n; ++k) z.zone_angles.push_back(30.0 * k);
        cv::Mat m;
        cv::inRange(fishing::annotate(d, z, false), cv::Scalar(0, 255, 255), cv::Scalar(0, 255, 255), m);
        cv::Mat labels;
        EXPECT_EQ(cv::connectedComponents(m, labels) - 1, dots) << n;
    }
}

TEST(DebugDrawings, MasksImageHasFourPanels) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    WheelScene s = scene(200.0);
    cv::Mat f = fishtest::render_wheel(s);
    fishing::WheelReading bare;
    bare.crop = d.crop(f);
    const cv::Mat empty = fishing::masks_image(d, bare, "x");
    EXPECT_EQ(empty.size(), cv::Size(960, 240));
    EXPECT_EQ(cv::countNonZero(empty(cv::Rect(240, 20, 720, 220)).reshape(1)), 0) << "three black panels";

    auto r = d.analyze(f, 1.0);
    ASSERT_TRUE(r);
    const cv::Mat img = fishing::masks_image(d, *r, "note");
    cv::Mat zone;
    cv::inRange(img(cv::Rect(480, 20, 240, 220)), cv::Scalar(0, 255, 255), cv::Scalar(0, 255, 255), zone);
    EXPECT_EQ(cv::countNonZero(zone), cv::countNonZero(d.dbg_masks.at("zone")(cv::Rect(0, 20, 240, 220))));
    d.dbg_masks["fish"] = cv::Mat::zeros(10, 10, CV_8U);
    EXPECT_THROW(fishing::masks_image(d, *r), std::invalid_argument);
}

TEST(DebugDrawings, MasksLabelRoundsTheFishAngleHalfToEven) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d.last_green = 12;
    fishing::WheelReading r;
    r.crop = cv::Mat(240, 240, CV_8UC3, cv::Scalar(40, 40, 40));
    auto expected = [&](const std::string& label) {
        cv::Mat img(240, 960, CV_8UC3, cv::Scalar(0, 0, 0));
        r.crop.copyTo(img(cv::Rect(0, 0, 240, 240)));
        cv::putText(img, label, cv::Point(5, 16), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(255, 255, 255), 1);
        return img;
    };
    for (auto [fish, label] : std::vector<std::pair<std::optional<double>, std::string>>{
             {127.5, "fish=128 green=12 n"}, {126.5, "fish=126 green=12 n"}, {std::nullopt, "fish=None green=12 n"}}) {
        r.fish_angle = fish;
        EXPECT_EQ(cv::norm(fishing::masks_image(d, r, "n"), expected(label), cv::NORM_INF), 0.0) << label;
    }
}

