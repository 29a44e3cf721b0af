// The glyph-anchored finder: run choice and growth on candidate tables, the
// tile grid on drawn frames.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detection/glyph_row.h"
#include "fixtures.h"

namespace {

using namespace detection;
using namespace detection::detail;

// Planes where every listed box is solid ink of the given V, the rest black.
struct Planes {
    cv::Mat v, s;
    explicit Planes(int w = 2000, int h = 300)
        : v(h, w, CV_8U, cv::Scalar(0)), s(h, w, CV_8U, cv::Scalar(0)) {}
    void ink(const Box& b, int value = 220) { v(b).setTo(value); }
};

std::vector<Box> line(int x0, int pitch, int n, int y, int w = 10, int h = 20) {
    std::vector<Box> out;
    for (int i = 0; i < n; ++i) out.emplace_back(x0 + i * pitch, y, w, h);
    return out;
}

std::vector<int> xs(const std::vector<Box>& bs) {
    std::vector<int> out;
    for (const Box& b : bs) out.push_back(b.x);
    return out;
}

TEST(PickGlyphRow, NeedsThreeOnALine) {
    Planes p;
    EXPECT_FALSE(_pick_glyph_row(line(0, 60, 2, 50), p.v, p.s));
    EXPECT_FALSE(_pick_glyph_row({}, p.v, p.s));
}

TEST(PickGlyphRow, LowestRunBeatsLongerTitle) {
    Planes p;
    auto cands = line(0, 60, 8, 10);   // a title line of eight letters
    auto row = line(100, 60, 4, 150);  // the row of four, lower down
    cands.insert(cands.end(), row.begin(), row.end());
    auto run = _pick_glyph_row(cands, p.v, p.s);
    ASSERT_TRUE(run);
    EXPECT_EQ(xs(run->row), (std::vector<int>{100, 160, 220, 280}));
    EXPECT_DOUBLE_EQ(run->step, 60.0);
}

TEST(PickGlyphRow, SameHeightLongerListThenEarlierAnchor) {
    Planes p;
    // Two runs on one line whose height windows exclude each other.
    auto small = line(0, 60, 3, 50, 15, 20);   // centre y 60
    auto tall = line(300, 90, 4, 44, 15, 32);  // centre y 60
    std::vector<Box> cands = small;
    cands.insert(cands.end(), tall.begin(), tall.end());
    auto run = _pick_glyph_row(cands, p.v, p.s);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->row.size(), 4u);

    tall.pop_back();  // equal keys now: the earlier anchor stays
    cands = small;
    cands.insert(cands.end(), tall.begin(), tall.end());
    run = _pick_glyph_row(cands, p.v, p.s);
    ASSERT_TRUE(run);
    EXPECT_EQ(xs(run->row), (std::vector<int>{0, 60, 120}));
}

TEST(PickGlyphRow, PitchLimits) {
    Planes p;
    struct Case {
        int pitch, w;
        bool found;
    };
    // Height 20: the pitch may run from 36 (1.8 heights) to 84 (4.2 heights),
    // and must be at least 1.6 median widths.
    const Case cases[] = {
        {36, 10, true}, {35, 10, false}, {84, 10, true}, {85, 10, false}, {64, 40, true}, {64, 41, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_pick_glyph_row(line(0, c.pitch, 3, 50, c.w), p.v, p.s).has_value(), c.found)
            << c.pitch << " " << c.w;
}

TEST(PickGlyphRow, EvenSpacing) {
    Planes p;
    // Centres 5, 45, 105, 165, 225: the pitch is 60; 45 is off the grid and
    // dropped, while the leftmost always stays.
    std::vector<Box> cands = {
        {0, 50, 10, 20}, {40, 50, 10, 20}, {100, 50, 10, 20}, {160, 50, 10, 20}, {220, 50, 10, 20}};
    auto run = _pick_glyph_row(cands, p.v, p.s);
    ASSERT_TRUE(run);
    EXPECT_EQ(xs(run->row), (std::vector<int>{0, 100, 160, 220}));
    // A member two pitches after the one before it (one tile missing) joins.
    run =
        _pick_glyph_row({{0, 50, 10, 20}, {60, 50, 10, 20}, {180, 50, 10, 20}, {240, 50, 10, 20}}, p.v, p.s);
    ASSERT_TRUE(run);
    EXPECT_EQ(xs(run->row), (std::vector<int>{0, 60, 180, 240}));
}

// A gentle wave: the lowest box anchors a band that misses the far ends,
// which growth must then reach box by box.
std::vector<Box> wave(int n, int x0 = 100) {
    std::vector<Box> out;
    for (int i = 0; i < n; ++i) {
        const int dist = std::abs(i - n / 2);
        out.emplace_back(x0 + 60 * i, 58 - 2 * dist, 10, 20);  // lowest in the middle
    }
    return out;
}

TEST(PickGlyphRow, GrowthTakesTheFirstQualifyingCandidate) {
    Planes p;
    auto row = wave(5);  // centres y 64, 66, 68, 66, 64
    for (const Box& b : row) p.ink(b);
    // Beyond each end, out of the anchor's band (centre y 50, 18 above it).
    Box left_far(100 - 60 + 8, 40, 10, 20), left_near(100 - 60, 40, 10, 20);
    Box two_away(100 + 6 * 60, 40, 10, 20);
    for (const Box& b : {left_far, left_near, two_away}) p.ink(b);
    std::vector<Box> cands = row;
    cands.insert(cands.end(), {left_far, left_near, two_away});
    auto run = _pick_glyph_row(cands, p.v, p.s);
    ASSERT_TRUE(run);
    // Not the nearest on the left but the first listed; never two pitches away.
    EXPECT_EQ(xs(run->row), (std::vector<int>{48, 100, 160, 220, 280, 340}));
    EXPECT_DOUBLE_EQ(run->step, 60.0);
}

TEST(PickGlyphRow, GrowthNeedsDenseBrightInk) {
    struct Case {
        int ink_rows;  // rows of the 10 x 20 box that are ink
        int value;
        bool grows;
    };
    // The row's ink is V 220: candidates need V >= 180 and an ink share >= 0.2.
    const Case cases[] = {{20, 180, true}, {20, 179, false}, {4, 220, true}, {3, 220, false}};
    for (const Case& c : cases) {
        Planes p;
        auto row = wave(3);
        for (const Box& b : row) p.ink(b);
        Box extra(100 + 3 * 60, 42, 10, 20);  // 14 above the end box, 16 above the anchor
        p.ink(Box(extra.x, extra.y, 10, c.ink_rows), c.value);
        std::vector<Box> cands = row;
        cands.push_back(extra);
        auto run = _pick_glyph_row(cands, p.v, p.s);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->row.size(), c.grows ? 4u : 3u) << c.ink_rows << " " << c.value;
    }
}

TEST(PickGlyphRow, GrowthStopsAtTwelve) {
    struct Case {
        int run;
        std::size_t out;
        bool left_added;
    };
    for (const Case& c : {Case{11, 12, true}, Case{12, 12, false}}) {
        Planes p;
        auto row = wave(c.run);
        for (const Box& b : row) p.ink(b);
        const int top = row.front().y - 12;
        Box left(100 - 60, top, 10, 20), right(100 + 60 * c.run, top, 10, 20);
        p.ink(left);
        p.ink(right);
        std::vector<Box> cands = row;
        cands.push_back(left);
        cands.push_back(right);
        auto run = _pick_glyph_row(cands, p.v, p.s);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->row.size(), c.out);
        EXPECT_EQ(run->row.front().x == left.x, c.left_added);
    }
    // More than twelve evenly spaced glyphs are kept whole.
    Planes p;
    auto run = _pick_glyph_row(line(0, 60, 14, 50), p.v, p.s);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->row.size(), 14u);
}

// Drawn rows through the tile grid.

TEST(RowTileGlyphBoxes, FixtureRow) {
    Row boxes = _row_tile_glyph_boxes(fixtures::glyph_frame());
    ASSERT_EQ(boxes.size(), 6u);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i], Box(74 + 66 * static_cast<int>(i), 64, 32, 32));
    }
}

TEST(RowTileGlyphBoxes, HighlightedEndOnEitherSideOnceOnly) {
    for (auto hl : {fixtures::Highlight::left, fixtures::Highlight::right}) {
        Row boxes = _row_tile_glyph_boxes(fixtures::glyph_frame(hl));
        ASSERT_EQ(boxes.size(), 7u);
        EXPECT_EQ(boxes.front().x, 74);
        EXPECT_EQ(boxes.back().x, 74 + 6 * 66);
    }
    // Highlighted tiles beyond both ends: one quota for the whole row, left first.
    cv::Mat img(160, 760, CV_8UC3, fixtures::BACKGROUND);
    fixtures::TileRow row;
    row.first_cx = 156;
    fixtures::draw_row(img, row);
    fixtures::draw_tile(img, 90, 80, 56, 3, fixtures::ORANGE_PLATE, "E", fixtures::DARK_GLYPH);
    fixtures::draw_tile(img, 156 + 6 * 66, 80, 56, 3, fixtures::ORANGE_PLATE, "E", fixtures::DARK_GLYPH);
    Row boxes = _row_tile_glyph_boxes(img);
    ASSERT_EQ(boxes.size(), 7u);
    EXPECT_EQ(boxes.front().x, 74);
}

TEST(RowTileGlyphBoxes, HolesAndEnds) {
    // Bright grass around the row so that only real plates pass the plate rule.
    cv::Mat img = fixtures::grass(760, 160);
    fixtures::TileRow row;
    row.letters = "KD XSM";
    fixtures::draw_row(img, row);
    // The empty plate between D and X is a tile whose glyph gave no candidate.
    Row boxes = _row_tile_glyph_boxes(img);
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[2].x, 74 + 2 * 66);

    // A hole without a plate gets no box.
    cv::Mat img2 = fixtures::grass(760, 160);
    fixtures::TileRow r2;
    r2.letters = "KDXSMA";
    fixtures::draw_row(img2, r2);
    fixtures::grass(56, 56, 3).copyTo(img2(cv::Rect(90 + 2 * 66 - 28, 52, 56, 56)));
    boxes = _row_tile_glyph_boxes(img2);
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[2].x, 74 + 3 * 66);

    // Beyond the run: a tile with a small glyph (no candidate, ink share in
    // range) is taken, an empty plate is not (not highlighted).
    cv::Mat img3 = fixtures::grass(760, 160);
    fixtures::TileRow r3;
    r3.letters = "KDXS";
    r3.first_cx = 156;
    fixtures::draw_row(img3, r3);
    fixtures::draw_tile(img3, 90, 80, 56, 3, fixtures::PLATE, "", fixtures::GLYPH);
    fixtures::draw_tile(img3, 156 + 4 * 66, 80, 56, 3, fixtures::PLATE, "", fixtures::GLYPH);
    cv::putText(img3, "x", cv::Point(156 + 4 * 66 - 6, 86), cv::FONT_HERSHEY_SIMPLEX, 0.5, fixtures::GLYPH,
                2);
    boxes = _row_tile_glyph_boxes(img3);
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes.front().x, 74 + 66);
    EXPECT_EQ(boxes.back().x, 74 + 5 * 66);
}

TEST(RowTileGlyphBoxes, BobbingTilesKeepTheirWholeGlyph) {
    // Tiles bobbing in a wave, some more than half a glyph above or below the
    // row's median height. The box of every tile, padded as the glyph cutter
    // pads it, must still hold all of that tile's glyph ink.
    // The second wave is as deep as the simulator's: some tiles stand further
    // from the run's median line than from their neighbours.
    for (const std::vector<int>& offsets : {std::vector<int>{-14, 0, 14, 12, -2, -14},
                                           std::vector<int>{18, 4, -12, -18, -7, 10}}) {
    cv::Mat img(220, 640, CV_8UC3, fixtures::BACKGROUND);
    const std::string letters = "TQJOEH";
    for (int i = 0; i < 6; ++i)
        fixtures::draw_tile(img, 90 + 66 * i, 110 + offsets[static_cast<std::size_t>(i)], 56, 3, fixtures::PLATE,
                            letters.substr(i, 1), fixtures::GLYPH);
    Row boxes = _row_tile_glyph_boxes(img);
    ASSERT_EQ(boxes.size(), 6u);
    cv::Mat hsv;
    cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
    for (int i = 0; i < 6; ++i) {
        const Box& b = boxes[static_cast<std::size_t>(i)];
        const int pad = static_cast<int>(b.height * 0.18);
        int top = img.rows, bottom = -1;
        for (int y = 0; y < img.rows; ++y)
            for (int x = 90 + 66 * i - 25; x <= 90 + 66 * i + 25; ++x) {
                const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
                if (p[2] > 135 && p[1] < 100) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        SCOPED_TRACE(letters.substr(static_cast<std::size_t>(i), 1));
        EXPECT_GE(top, b.y - pad);
        EXPECT_LT(bottom, b.y + b.height + pad);
    }
    }
}

// The rows of dark glyph pixels (the highlighted tile's letter) within a
// column range, as [top, bottom].
std::pair<int, int> dark_rows(const cv::Mat& img, int x0, int x1) {
    int top = img.rows, bottom = -1;
    for (int y = 0; y < img.rows; ++y)
        for (int x = x0; x <= x1; ++x) {
            const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
            if (p[0] < 50 && p[1] < 50 && p[2] < 50) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return {top, bottom};
}

TEST(RowTileGlyphBoxes, HighlightedEndTileAtItsOwnHeight) {
    // The wave lifts or lowers the highlighted tile by up to a third of its
    // side: it is still found, and its box holds its letter.
    for (auto side : {fixtures::Highlight::left, fixtures::Highlight::right})
        for (int off : {-19, -12, 12, 19}) {
            cv::Mat img(220, 640, CV_8UC3, fixtures::BACKGROUND);
            const std::string letters = "KDXSMA";
            const int first = side == fixtures::Highlight::left ? 156 : 90;
            for (int i = 0; i < 6; ++i)
                fixtures::draw_tile(img, first + 66 * i, 110, 56, 3, fixtures::PLATE, letters.substr(i, 1),
                                    fixtures::GLYPH);
            const int hx = side == fixtures::Highlight::left ? 90 : 90 + 6 * 66;
            fixtures::draw_tile(img, hx, 110 + off, 56, 3, fixtures::ORANGE_PLATE, "E", fixtures::DARK_GLYPH);
            SCOPED_TRACE((side == fixtures::Highlight::left ? "left " : "right ") + std::to_string(off));
            Row boxes = _row_tile_glyph_boxes(img);
            ASSERT_EQ(boxes.size(), 7u);
            const Box& b = side == fixtures::Highlight::left ? boxes.front() : boxes.back();
            EXPECT_NEAR(b.x + b.width / 2.0, hx, 2.0);
            const auto [top, bottom] = dark_rows(img, hx - 20, hx + 20);
            EXPECT_GE(top, b.y);
            EXPECT_LT(bottom, b.y + b.height);
        }
}

TEST(RowTileGlyphBoxes, TitleLineAboveNeverLendsItsHeight) {
    // A slot whose glyph gave no candidate (an empty plate in a hole) under a
    // title letter standing close above the row keeps the row's height.
    cv::Mat img(200, 640, CV_8UC3, fixtures::BACKGROUND);
    fixtures::TileRow row;
    row.letters = "KD XSM";
    row.cy = 120;
    fixtures::draw_row(img, row);
    for (int i = 0; i < 6; ++i)
        cv::putText(img, std::string(1, "TITLES"[i]), cv::Point(90 + 66 * i - 8, 84), cv::FONT_HERSHEY_SIMPLEX,
                    0.9, fixtures::GLYPH, 2, cv::LINE_8);
    Row boxes = _row_tile_glyph_boxes(img);
    ASSERT_EQ(boxes.size(), 6u);
    for (const Box& b : boxes) EXPECT_EQ(b.y, boxes[0].y);
    EXPECT_GT(boxes[2].y, 92);  // below the title line
}

TEST(RowTileGlyphBoxes, FrameEdgeStopsExtension) {
    // The highlighted tile is cut by the left frame edge: its plate square
    // leaves the frame and the end stops there.
    cv::Mat img(160, 640, CV_8UC3, fixtures::BACKGROUND);
    fixtures::TileRow row;
    row.first_cx = 40;
    row.highlight = fixtures::Highlight::left;
    fixtures::draw_row(img, row);
    cv::Mat cut = img.colRange(40, 640).clone();
    Row boxes = _row_tile_glyph_boxes(cut);
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_GT(boxes.front().x, 40);  // the first letter tile, not the cut one
}

TEST(RowTileGlyphBoxes, NothingToAnchorOn) {
    EXPECT_TRUE(_row_tile_glyph_boxes(fixtures::grass(640, 160)).empty());
    EXPECT_TRUE(_row_tile_glyph_boxes(fixtures::edge_frame()).empty());
    EXPECT_TRUE(_row_tile_glyph_boxes(fixtures::colour_frame()).empty());
}

}  // namespace
