// The test game's drawing: seeded and repeatable, its truth matching its
// pixels, and every look within what a real game's row looks like to the
// pixel tests of the detection (plates, borders, the highlighted plate).

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/plate.h"
#include "tests/wave_game/render.h"

namespace {

using namespace wavegame;

// The ring means around a centre, as the border test takes them, for a
// failure message.
std::string rings(const cv::Mat& v, double cx, double cy, double step) {
    std::string o;
    for (int r = 6; r < std::max(14, static_cast<int>(0.55 * step)); r += 2) {
        const int x0 = static_cast<int>(cx - r), y0 = static_cast<int>(cy - r);
        const int x1 = static_cast<int>(cx + r), y1 = static_cast<int>(cy + r);
        if (x0 < 0 || y0 < 0 || x1 >= v.cols || y1 >= v.rows) break;
        double s = 0;
        int n = 0;
        for (int x = x0; x <= x1; ++x, n += 2) s += v.at<uchar>(y0, x) + v.at<uchar>(y1, x);
        for (int y = y0; y <= y1; ++y, n += 2) s += v.at<uchar>(y, x0) + v.at<uchar>(y, x1);
        o += std::to_string(r) + ":" + std::to_string(static_cast<int>(s / n)) + " ";
    }
    return o;
}

// A candidate of letter size for a tile of the side (rock and light spots
// give candidates of other sizes, which the row finders have to sort out).
bool letter_sized(const cv::Rect& b, int side) { return b.height >= 0.3 * side && b.height <= 0.6 * side; }

Look make(Background bg, Highlight h, Font f, double wave, int side, double pitch, BorderColour b, int slots) {
    Look l;
    l.background = bg;
    l.highlight = h;
    l.font = f;
    l.wave = wave;
    l.side = side;
    l.pitch = pitch;
    l.border = b;
    l.empty_slots = slots;
    // A border of under about 3 pixels falls between the rings that look for it.
    l.border_width = std::max(0.05, 3.0 / side);
    l.name = background_name(bg) + "-" + highlight_name(h) + "-" + font_name(f);
    return l;
}

const std::vector<Look>& looks() {
    static const std::vector<Look> v = {
        make(Background::PlainDark, Highlight::StayFirst, Font::DejaVu, 0.0, 56, 1.25, BorderColour::Gold, 1),
        make(Background::Gradient, Highlight::MovingFromFirst, Font::Liberation, 0.15, 48, 1.15, BorderColour::Orange,
             0),
        make(Background::Grass, Highlight::StayFirst, Font::FreeSans, 0.3, 60, 1.3, BorderColour::Gold, 2),
        make(Background::Rock, Highlight::StayLast, Font::Carlito, 0.25, 52, 1.2, BorderColour::Green, 1),
        make(Background::Wood, Highlight::MovingFromFirst, Font::OpenSans, 0.2, 64, 1.4, BorderColour::Gold, 0),
        make(Background::LightSpots, Highlight::StayFirst, Font::DejaVu, 0.1, 44, 1.1, BorderColour::Orange, 2),
    };
    return v;
}

TEST(Render, TheSameArgumentsGiveTheSamePixelsAndTheSeedChangesTheBackground) {
    for (const auto& l : looks()) {
        SCOPED_TRACE(l.name);
        const std::string letters = row_letters(l, 11);
        EXPECT_EQ(letters, row_letters(l, 11));
        cv::Mat a = render_row(l, letters, 11, 2, 1.0, 0.7);
        cv::Mat b = render_row(l, letters, 11, 2, 1.0, 0.7);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
        RowPainter other(l, letters, 12);
        EXPECT_GT(cv::norm(other.background(), RowPainter(l, letters, 11).background(), cv::NORM_L1), 0.0);
        if (const char* dir = std::getenv("TARNWICK_GAME_SHOTS"))
            cv::imwrite(std::string(dir) + "/" + l.name + ".png", a);
    }
}

TEST(Render, RowLengthsStayInTheLooksRange) {
    Look l;
    l.letters_min = 4;
    l.letters_max = 6;
    std::set<std::size_t> seen;
    for (std::uint64_t s = 0; s < 200; ++s) {
        auto r = row_letters(l, s);
        ASSERT_GE(r.size(), 4u);
        ASSERT_LE(r.size(), 6u);
        for (char c : r) ASSERT_TRUE(c >= 'A' && c <= 'Z');
        seen.insert(r.size());
    }
    EXPECT_EQ(seen.size(), 3u);
}

// Every tile of every look is a tile to the pixel tests: its letter is an ink
// blob on a plate inside a bright border; the highlighted one is an orange,
// bordered, glowing plate. The title's letters and the empty slots are not
// tiles: the letters have no border around them, the slots no plate.
TEST(Render, TilesPassThePlateTestsAndTheTitleAndSlotsDoNot) {
    for (const auto& l : looks()) {
        for (double t : {0.0, 0.9, 1.7}) {
            SCOPED_TRACE(l.name + " at " + std::to_string(t));
            RowPainter p(l, row_letters(l, 5), 5);
            const int typed = 1;
            cv::Mat f = p.frame(typed, 1.0, t);
            auto cand = detection::detail::_row_glyph_candidates(f);
            const double step = l.pitch * l.side;
            const int lit = p.highlighted(typed);
            for (int i = 0; i < static_cast<int>(p.letters().size()); ++i) {
                const cv::Point2d c = p.tile_centre(i, t);
                const cv::Rect r = p.tile_rect(i, t);
                if (i == lit) {
                    EXPECT_TRUE(detection::detail::highlighted_plate_at(cand.hsv, cand.v, c.x, c.y, l.side, step))
                        << "tile " << i << ": glow " << detection::detail::_plate_glow(cand.v, c.x, c.y, step)
                        << ", rings " << rings(cand.v, c.x, c.y, step);
                    continue;
                }
                int blobs = 0;
                for (const auto& b : cand.out)
                    blobs += letter_sized(b, l.side) && r.contains(cv::Point(b.x + b.width / 2, b.y + b.height / 2));
                EXPECT_EQ(blobs, 1) << "tile " << i;
                EXPECT_TRUE(detection::detail::_tile_border_at(cand.v, c.x, c.y, step))
                    << "tile " << i << ": rings " << rings(cand.v, c.x, c.y, step);
            }
            for (const auto& s : p.empty_slot_centres()) {
                for (const auto& b : cand.out) {
                    if (letter_sized(b, l.side) && std::abs(b.y + b.height / 2.0 - s.y) < l.side / 2.0) {
                        EXPECT_GT(std::abs(b.x + b.width / 2.0 - s.x), l.side / 2.0) << "a letter in an empty slot";
                    }
                }
            }
            for (const auto& b : cand.out) {
                if ((p.title_rect() & b).empty()) continue;
                EXPECT_FALSE(detection::detail::_tile_border_at(cand.v, b.x + b.width / 2.0, b.y + b.height / 2.0, step))
                    << "a title letter framed as a tile";
            }
        }
    }
}

TEST(Render, TheHighlightMovesOrStaysByTheLook) {
    Look l = looks()[0];
    const std::string letters = "ABCDEF";
    l.highlight = Highlight::MovingFromFirst;
    EXPECT_EQ(RowPainter(l, letters, 1).highlighted(0), 0);
    EXPECT_EQ(RowPainter(l, letters, 1).highlighted(3), 3);
    EXPECT_EQ(RowPainter(l, letters, 1).highlighted(6), -1);
    l.highlight = Highlight::StayFirst;
    EXPECT_EQ(RowPainter(l, letters, 1).highlighted(4), 0);
    l.highlight = Highlight::StayLast;
    EXPECT_EQ(RowPainter(l, letters, 1).highlighted(0), 5);
    EXPECT_EQ(RowPainter(l, letters, 1).highlighted(5), 5);
}

TEST(Render, TheWaveMovesTilesWithinItsAmplitudeAndTheFadeShowsTheTitleFirst) {
    Look l = looks()[2];  // wave 0.3
    RowPainter p(l, "ABCDEFG", 3);
    double lo = 1e9, hi = -1e9;
    for (double t = 0; t < 3; t += 0.05) {
        double y = p.tile_centre(3, t).y;
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    EXPECT_NEAR(hi - lo, 2 * 0.3 * l.side, 1.0);
    EXPECT_NE(p.tile_centre(0, 0.5).y, p.tile_centre(1, 0.5).y) << "a travelling wave, not a bob of the whole row";

    EXPECT_EQ(cv::norm(p.frame(0, 0.0, 0.5), p.background(), cv::NORM_INF), 0.0);
    // At 60 % of the fade the title is wholly shown, the tiles are not.
    cv::Mat half = p.frame(0, 0.6, 0.5), full = p.frame(0, 1.0, 0.5);
    const cv::Rect title = p.title_rect();
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(cv::norm(half(title), full(title), cv::NORM_INF), 0.0);
    const cv::Rect tile = p.tile_rect(2, 0.5);
    EXPECT_GT(cv::norm(half(tile), full(tile), cv::NORM_INF), 50.0);
}

TEST(Render, LooksGoToJsonAndBackAndBadFieldsAreNamed) {
    for (const auto& l : looks()) {
        auto back = look_from_json(look_to_json(l));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(look_to_json(back.value()), look_to_json(l));
    }
    struct Bad {
        const char* json;
        const char* field;
    };
    for (const Bad& b : {Bad{R"({"side": 40})", "side"}, Bad{R"({"wave": 0.31})", "wave"},
                         Bad{R"({"plate_alpha": "x"})", "plate_alpha"}, Bad{R"({"font": "comic"})", "font"},
                         Bad{R"({"background": 3})", "background"},
                         Bad{R"({"letters_min": 7, "letters_max": 5})", "letters_min"}}) {
        auto r = look_from_json(core::Json::parse(b.json));
        ASSERT_FALSE(r) << b.json;
        EXPECT_EQ(r.error().rfind(b.field, 0), 0u) << r.error();
    }
}

TEST(Render, BadRowsAreRefused) {
    Look l;
    EXPECT_THROW(RowPainter(l, "ABc", 1), std::runtime_error);
    EXPECT_THROW(RowPainter(l, "", 1), std::invalid_argument);
    l.side = 64;
    l.pitch = 1.4;
    l.empty_slots = 2;
    EXPECT_THROW(RowPainter(l, "ABCDEFGHIJKL", 1, cv::Size(900, 400)), std::invalid_argument);
}

TEST(Render, TheNoticeIsGreenOrRed) {
    for (bool passed : {true, false}) {
        cv::Mat f(100, 200, CV_8UC3, cv::Scalar(20, 20, 20));
        draw_notice(f, cv::Rect(20, 20, 120, 50), passed);
        cv::Mat hsv;
        cv::cvtColor(f, hsv, cv::COLOR_BGR2HSV);
        cv::Mat green, red;
        cv::inRange(hsv, cv::Scalar(40, 70, 70), cv::Scalar(90, 255, 255), green);
        cv::inRange(hsv, cv::Scalar(0, 80, 70), cv::Scalar(10, 255, 255), red);
        EXPECT_EQ(cv::countNonZero(passed ? green : red) > 1000, true);
        EXPECT_EQ(cv::countNonZero(passed ? red : green), 0);
    }
}

}  // namespace
