// The reading entry points: the cascade on the three drawn frames, the scoped
// reader, the read modes, learning from a frame and the row rectangle.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detection/analyze.h"
#include "detection/detect.h"
#include "fake_recogniser.h"
#include "fixtures.h"

namespace {

using namespace detection;
using fixtures::FakeRecogniser;

constexpr int VMIN = 150, SMAX = 90;

cv::Mat grey(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

// White bars on a dark background: glyph blobs without tiles.
cv::Mat blobs(const std::vector<Box>& rects, int w = 640, int h = 160) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(50, 50, 50));
    for (const Box& r : rects) cv::rectangle(img, r, cv::Scalar(235, 235, 235), cv::FILLED);
    return img;
}

// -- The cascade --------------------------------------------------------------

TEST(Cascade, EachFixtureIsAnsweredByItsFinder) {
    struct Case {
        const char* what;
        cv::Mat frame;
        Finder finder;
        std::size_t n;
        cv::Size box;
    };
    const Case cases[] = {
        {"glyph row", fixtures::glyph_frame(), Finder::glyph_anchored, 6, {32, 32}},
        {"outlines only", fixtures::edge_frame(), Finder::tile_grid, 6, {27, 27}},
        {"bars on green", fixtures::colour_frame(), Finder::colour, 7, {6, 24}},
        {"grass", fixtures::grass(640, 160), Finder::colour, 0, {}},
    };
    for (const Case& c : cases) {
        CascadeResult r = find_row(FrameContext(c.frame), VMIN, SMAX);
        EXPECT_EQ(r.finder, c.finder) << c.what;
        ASSERT_EQ(r.boxes.size(), c.n) << c.what;
        for (const Box& b : r.boxes) EXPECT_EQ(b.size(), c.box) << c.what;
    }
    Row g = find_row(FrameContext(fixtures::glyph_frame()), VMIN, SMAX).boxes;
    for (std::size_t i = 0; i < g.size(); ++i)
        EXPECT_EQ(g[i], Box(74 + 66 * static_cast<int>(i), 64, 32, 32));
}

TEST(DetectSequence, SortsAndReadsOnlyWhenAsked) {
    FakeRecogniser rec;
    ReadResult r = detect_sequence(fixtures::edge_frame(), VMIN, SMAX, true, rec);
    ASSERT_EQ(r.boxes.size(), 6u);
    for (std::size_t i = 1; i < r.boxes.size(); ++i) EXPECT_LT(r.boxes[i - 1].x, r.boxes[i].x);
    EXPECT_EQ(rec.ocr_calls, 1);
    EXPECT_EQ(rec.ocr_rows[0], r.boxes);
    EXPECT_EQ(r.letters, std::vector<Letter>(6, "O"));

    r = detect_sequence(fixtures::edge_frame(), VMIN, SMAX, false, rec);
    EXPECT_EQ(r.letters, std::vector<Letter>(6));
    EXPECT_EQ(rec.ocr_calls, 1);

    // Nothing found: two empty lists, and the recogniser is not called.
    r = detect_sequence(fixtures::grass(640, 160), VMIN, SMAX, true, rec);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(r.letters.empty());
    EXPECT_EQ(rec.ocr_calls, 1);

    // Short rows from the last finder are still returned and read.
    r = detect_sequence(fixtures::colour_frame(2), VMIN, SMAX, true, rec);
    EXPECT_EQ(r.boxes.size(), 2u);
    EXPECT_EQ(rec.ocr_calls, 2);
}

// -- Row rectangle ------------------------------------------------------------

TEST(RowRectangle, WorkedExampleAndTruncation) {
    const cv::Size frame(1000, 600);
    Row row = {{100, 50, 20, 30}, {250, 55, 20, 20}, {380, 60, 20, 20}};
    EXPECT_EQ(row_rectangle(row, frame), Box(0, 20, 550, 87));
    // Width 301 with margin 0.5 gives 150, not 151; height 30 with 0.9 gives 27.
    Row wide = {{300, 300, 20, 30}, {450, 300, 20, 30}, {581, 300, 20, 30}};
    EXPECT_EQ(row_rectangle(wide, frame), Box(300 - 150, 300 - 27 - 3, 301 + 300, 30 + 54 + 3));
    // The order of the boxes does not matter.
    Row rev(wide.rbegin(), wide.rend());
    EXPECT_EQ(row_rectangle(rev, frame), row_rectangle(wide, frame));
}

TEST(RowRectangle, MarginsAndClamping) {
    const cv::Size frame(1000, 600);
    Row row = {{400, 300, 20, 20}, {450, 300, 20, 20}, {500, 300, 20, 20}};
    EXPECT_EQ(row_rectangle(row, frame, 0, 0), Box(400, 297, 120, 23));
    Row top = {{400, 2, 20, 20}, {450, 2, 20, 20}, {500, 2, 20, 20}};
    EXPECT_EQ(row_rectangle(top, frame, 0, 0), Box(400, 0, 120, 22));
    // Cut at the edges, not shifted; boxes reaching past the frame still give
    // a rectangle inside it.
    Row edge = {{-10, 580, 20, 30}, {480, 580, 20, 30}, {990, 580, 20, 30}};
    EXPECT_EQ(row_rectangle(edge, frame), Box(0, 580 - 27 - 3, 1000, 20 + 27 + 3));
    // Fewer than three boxes, or nothing of the row inside the frame: none.
    EXPECT_FALSE(row_rectangle(Row(row.begin(), row.begin() + 2), frame));
    Row outside = {{1100, 50, 20, 20}, {1150, 50, 20, 20}, {1200, 50, 20, 20}};
    EXPECT_FALSE(row_rectangle(outside, frame, 0, 0));
}

TEST(LocateRowBbox, ThroughTheCascade) {
    EXPECT_EQ(locate_row_bbox(fixtures::glyph_frame(), VMIN, SMAX), Box(0, 33, 617, 91));
    EXPECT_TRUE(locate_row_bbox(fixtures::edge_frame(), VMIN, SMAX).has_value());
    EXPECT_TRUE(locate_row_bbox(fixtures::colour_frame(), VMIN, SMAX).has_value());
    EXPECT_FALSE(locate_row_bbox(fixtures::colour_frame(2), VMIN, SMAX));
    EXPECT_FALSE(locate_row_bbox(fixtures::grass(640, 160), VMIN, SMAX));
}

// -- Scoped reader ------------------------------------------------------------

TEST(ScopedReader, ReadsTheCropLocateRowBboxGives) {
    FakeRecogniser rec;
    cv::Mat frame = fixtures::glyph_frame(fixtures::Highlight::left);
    auto rect = locate_row_bbox(frame, VMIN, SMAX);
    ASSERT_TRUE(rect);
    cv::Mat scoped = crop(frame, *rect);
    ReadResult r = detect_letters_scoped(scoped, VMIN, SMAX, false, false, rec);
    ASSERT_EQ(r.boxes.size(), 7u);
    EXPECT_EQ(r.letters, std::vector<Letter>(7));
    // The highlighted tile gives no blob: it is found on the inset square of
    // its plate (side min(0.85 x 66, 2.2 x 22) = 48.4, inset 8), one pitch left
    // of the first letter and at the height of the plate's centre, and boxed
    // by its dark letter as tightly as the white letters are by their blobs.
    const Box& hl = r.boxes[0];
    const Box& k = r.boxes[1];
    EXPECT_EQ(hl.height, 22);
    EXPECT_LT(hl.width, 32);
    EXPECT_NEAR(hl.x + hl.width / 2.0, k.x + k.width / 2.0 - 66, 2.0);
    EXPECT_NEAR(hl.y + hl.height / 2.0, k.y + k.height / 2.0, 2.0);
    // The letters' own blobs, left to right.
    for (std::size_t i = 1; i < r.boxes.size(); ++i) {
        EXPECT_EQ(r.boxes[i].height, 22);
        EXPECT_LT(r.boxes[i - 1].x, r.boxes[i].x);
    }
    EXPECT_EQ(rec.ocr_calls, 0);
}

TEST(ScopedReader, BlobLimitsWithTwoBlobs) {
    struct Case {
        int frame_h, w, h;
        bool kept;
    };
    const Case cases[] = {
        {160, 10, 8, true},  {160, 10, 7, false},  {100, 10, 95, true}, {100, 10, 96, false},
        {160, 38, 20, true}, {160, 39, 20, false}, {160, 2, 25, true},  {160, 1, 25, false},
    };
    for (const Case& c : cases) {
        const int top = c.h > 90 ? 2 : 60;
        std::vector<Box> rects = {{300, top, 10, std::min(c.h, 20) + (c.h > 90 ? 60 : 0)},
                                  {100, top, c.w, c.h}};
        FakeRecogniser rec;
        // Thresholds that keep the colour fallback from finding the bars, so a
        // fall-back shows as a different row.
        ReadResult r = detect_letters_scoped(blobs(rects, 640, c.frame_h), 250, 0, false, false, rec);
        // Two blobs come back exactly as found, sorted by x.
        const bool two = r.boxes == Row{rects[1], rects[0]};
        EXPECT_EQ(two, c.kept) << c.w << "x" << c.h << " in " << c.frame_h;
    }
}

TEST(ScopedReader, FallsBackToTheFullReadWithoutFast) {
    // The outline frame has no glyph ink: the scoped reader hands it to
    // detect_sequence, whose edge finder answers.
    FakeRecogniser rec;
    ReadResult r = detect_letters_scoped(fixtures::edge_frame(), VMIN, SMAX, false, true, rec);
    ASSERT_EQ(r.boxes.size(), 6u);
    EXPECT_EQ(r.boxes[0].size(), cv::Size(27, 27));
    EXPECT_EQ(r.letters, std::vector<Letter>(6));
    EXPECT_EQ(rec.match_calls + rec.ocr_calls, 0);

    r = detect_letters_scoped(fixtures::edge_frame(), VMIN, SMAX, true, true, rec);
    EXPECT_EQ(rec.ocr_calls, 1);
    EXPECT_EQ(rec.match_calls, 0);
    EXPECT_EQ(r.letters, std::vector<Letter>(6, "O"));

    // Three blobs that form no evenly spaced line go to detect_sequence too.
    cv::Mat text = blobs({{100, 60, 10, 22}, {113, 60, 10, 22}, {126, 60, 10, 22}});
    r = detect_letters_scoped(text, VMIN, SMAX, false, false, rec);
    EXPECT_EQ(r.boxes, detect_sequence(text, VMIN, SMAX, false, rec).boxes);
}

TEST(ScopedReader, ReadModes) {
    cv::Mat scoped = blobs({{100, 60, 10, 22}, {166, 60, 10, 22}, {232, 60, 10, 22}});
    struct Case {
        bool do_ocr, fast;
        Letter letter;
        int ocr, match;
    };
    const Case cases[] = {{false, true, "Q", 0, 3},
                          {true, true, "Q", 0, 3},
                          {true, false, "O", 1, 0},
                          {false, false, {}, 0, 0}};
    for (const Case& c : cases) {
        FakeRecogniser rec;
        ReadResult r = detect_letters_scoped(scoped, VMIN, SMAX, c.do_ocr, c.fast, rec);
        ASSERT_EQ(r.boxes.size(), 3u);
        EXPECT_EQ(r.letters, std::vector<Letter>(3, c.letter)) << c.do_ocr << c.fast;
        EXPECT_EQ(rec.ocr_calls, c.ocr);
        EXPECT_EQ(rec.match_calls, c.match);
    }
}

cv::Mat tile_row(const std::string& letters, fixtures::Highlight left_or_right, bool both = false) {
    cv::Mat img(160, 960, CV_8UC3, fixtures::BACKGROUND);
    fixtures::TileRow row;
    row.letters = letters;
    row.first_cx = 90;
    row.highlight = left_or_right;
    fixtures::draw_row(img, row);
    if (both) {
        const int n = static_cast<int>(letters.size());
        fixtures::draw_tile(img, 90 + (n + 1) * 66, 80, 56, 3, fixtures::ORANGE_PLATE, "E",
                            fixtures::DARK_GLYPH);
    }
    return img;
}

TEST(ScopedReader, HighlightedEndSlot) {
    struct Case {
        const char* what;
        cv::Mat frame;
        std::size_t n;
        int synthetic;  // index of the box without a blob, or -1
    };
    using fixtures::Highlight;
    const Case cases[] = {
        {"right end", tile_row("KDXS", Highlight::right), 5, 4},
        {"eleven and the left end", tile_row("ABCDEFGHKLM", Highlight::left), 12, 0},
        {"both ends: only the left", tile_row("KDXSM", Highlight::left, true), 6, 0},
        {"twelve: nothing added", tile_row("ABCDEFGHKLMN", Highlight::left), 12, -1},
        {"a hole: no end slot", tile_row("KD XS", Highlight::left), 5, 2},
    };
    for (const Case& c : cases) {
        FakeRecogniser rec;
        ReadResult r = detect_letters_scoped(c.frame, VMIN, SMAX, false, false, rec);
        ASSERT_EQ(r.boxes.size(), c.n) << c.what;
        // A blob box holds its glyph tightly; a synthetic box has the median
        // size, which no glyph of this row has exactly.
        // (The empty plate in the hole has no glyph to box: its box is empty.)
        for (std::size_t i = 0; i < r.boxes.size(); ++i) {
            cv::Mat g = r.boxes[i].empty() ? cv::Mat() : grey(crop(c.frame, r.boxes[i]));
            const bool has_ink = !g.empty() && cv::countNonZero(g > 200) > 0;
            EXPECT_EQ(!has_ink, static_cast<int>(i) == c.synthetic) << c.what << " box " << i;
        }
    }
}

// A scoped row of letter tiles bobbing in the wave: tile i stands offsets[i]
// below the line y 100; a letter drawn in green is no glyph ink, so it gives
// no blob.
struct WavingRow {
    cv::Mat frame = cv::Mat(200, 560, CV_8UC3, fixtures::BACKGROUND);
    std::vector<cv::Rect> glyphs;  // where each tile's letter lies
    WavingRow(const std::string& letters, const std::vector<int>& offsets, int green = -1) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            const int cx = 60 + 66 * static_cast<int>(i), cy = 100 + offsets[i];
            const bool g = static_cast<int>(i) == green;
            fixtures::draw_tile(frame, cx, cy, 56, 3, fixtures::PLATE, letters.substr(i, 1),
                                g ? cv::Scalar(60, 200, 60) : fixtures::GLYPH);
            cv::Mat tile = grey(frame)(cv::Rect(cx - 24, cy - 24, 48, 48)) > 100;
            glyphs.push_back(cv::boundingRect(tile) + cv::Point(cx - 24, cy - 24));
        }
    }
};

// Whether the glyph cutter's padded crop of a box holds all of a glyph.
bool holds(const Box& b, const cv::Rect& glyph) {
    const int m = static_cast<int>(b.height * 0.18);
    const cv::Rect padded(b.x - m, b.y - m, b.width + 2 * m, b.height + 2 * m);
    return (padded & glyph) == glyph;
}

TEST(ScopedReader, SlotsOfABobbingRowHoldTheirWholeGlyph) {
    // The wave lifts the middle tiles so far above the lowest ones that they
    // fall out of the run's band: their own blobs box them, not the row's line.
    const WavingRow row("KDXSMA", {18, 4, -12, -18, -7, 10});
    FakeRecogniser rec;
    ReadResult r = detect_letters_scoped(row.frame, VMIN, SMAX, false, false, rec);
    ASSERT_EQ(r.boxes.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(holds(r.boxes[i], row.glyphs[i])) << i;
}

TEST(ScopedReader, ASlotWhoseGlyphCannotBeBoxedWholeIsNone) {
    struct Case {
        int offset;   // of the green letter's tile
        bool boxed;   // a box at the line still holds it whole
    };
    for (const Case c : {Case{0, true}, Case{-18, false}, Case{18, false}}) {
        SCOPED_TRACE(c.offset);
        const WavingRow row("KDXSMA", {0, 0, c.offset, 0, 0, 0}, 2);
        FakeRecogniser rec;
        for (bool fast : {false, true}) {
            ReadResult r = detect_letters_scoped(row.frame, VMIN, SMAX, !fast, fast, rec);
            ASSERT_EQ(r.boxes.size(), 6u);
            EXPECT_EQ(r.boxes[2].empty(), !c.boxed);
            if (c.boxed) {
                EXPECT_TRUE(holds(r.boxes[2], row.glyphs[2]));
            } else {
                EXPECT_NEAR(r.boxes[2].x, 60 + 2 * 66, 1);
                EXPECT_FALSE(r.letters[2]);  // whatever the recogniser would say
            }
            EXPECT_TRUE(r.letters[1]);
        }
        // Teaching the row passes over that slot and teaches the others.
        rec.learnt.clear();
        EXPECT_EQ(learn_from_frame(row.frame, "KDXSMA", VMIN, SMAX, rec), c.boxed ? 6 : 5);
        for (const auto& [x, ch] : rec.learnt) EXPECT_TRUE(c.boxed || ch != "X");
    }
}

TEST(ScopedReader, HighlightedEndTileAtItsOwnHeight) {
    using fixtures::Highlight;
    for (auto side : {Highlight::left, Highlight::right})
        for (int off : {-19, -12, 12, 19}) {
            SCOPED_TRACE((side == Highlight::left ? "left " : "right ") + std::to_string(off));
            cv::Mat img(200, 560, CV_8UC3, fixtures::BACKGROUND);
            const int first = side == Highlight::left ? 126 : 60;
            for (int i = 0; i < 5; ++i)
                fixtures::draw_tile(img, first + 66 * i, 100, 56, 3, fixtures::PLATE, std::string(1, "KDXSM"[i]),
                                    fixtures::GLYPH);
            const int hx = side == Highlight::left ? 60 : 60 + 5 * 66;
            fixtures::draw_tile(img, hx, 100 + off, 56, 3, fixtures::ORANGE_PLATE, "E", fixtures::DARK_GLYPH);
            cv::Mat dark = grey(img)(cv::Rect(hx - 24, 100 + off - 24, 48, 48)) < 50;
            const cv::Rect glyph = cv::boundingRect(dark) + cv::Point(hx - 24, 100 + off - 24);
            FakeRecogniser rec;
            ReadResult r = detect_letters_scoped(img, VMIN, SMAX, false, false, rec);
            ASSERT_EQ(r.boxes.size(), 6u);
            const Box& b = side == Highlight::left ? r.boxes.front() : r.boxes.back();
            EXPECT_TRUE(holds(b, glyph)) << b << " " << glyph;
        }
}

TEST(PlatedRow, OnlyGlyphsOnPlatesMakeARow) {
    struct Case {
        const char* what;
        cv::Mat frame;
        bool plated;
    };
    cv::Mat grass_row = fixtures::grass(640, 160);
    fixtures::TileRow tr;
    fixtures::draw_row(grass_row, tr);
    const Case cases[] = {
        {"tiles on plain ground", fixtures::glyph_frame(), true},
        {"tiles and a highlighted one", fixtures::glyph_frame(fixtures::Highlight::right), true},
        {"tiles on grass", grass_row, true},
        {"a title on grass", fixtures::title_on_grass(), false},
        {"white bars on green", fixtures::colour_frame(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRecogniser rec;
        const Row boxes = detect_letters_scoped(c.frame, VMIN, SMAX, false, false, rec).boxes;
        ASSERT_GE(boxes.size(), 3u);
        EXPECT_EQ(plated_row(c.frame, boxes), c.plated);
    }
    // Two tiles are no row, and more than half of the boxes must be tiles.
    FakeRecogniser rec;
    const Row tiles = detect_letters_scoped(fixtures::glyph_frame(), VMIN, SMAX, false, false, rec).boxes;
    EXPECT_FALSE(plated_row(fixtures::glyph_frame(), Row(tiles.begin(), tiles.begin() + 2)));
    Row mixed(tiles.begin(), tiles.begin() + 3);
    for (int i = 0; i < 3; ++i) mixed.push_back(Box(400 + 40 * i, 5, 10, 20));
    EXPECT_FALSE(plated_row(fixtures::glyph_frame(), mixed));
}

// A row whose tile marked '*' is the highlighted one (orange plate, dark E),
// tile i standing offsets[i] below the line y 100, pitch 66, side 56.
struct HighlightRow {
    cv::Mat frame = cv::Mat(200, 640, CV_8UC3, fixtures::BACKGROUND);
    cv::Point plate;  // the highlighted plate's centre
    cv::Rect glyph;   // its dark letter
    HighlightRow(const std::string& tiles, const std::vector<int>& offsets) {
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const int cx = 60 + 66 * static_cast<int>(i), cy = 100 + offsets[i];
            if (tiles[i] == '*') {
                fixtures::draw_tile(frame, cx, cy, 56, 3, fixtures::ORANGE_PLATE, "E", fixtures::DARK_GLYPH);
                plate = {cx, cy};
                glyph = cv::boundingRect(grey(frame)(cv::Rect(cx - 24, cy - 24, 48, 48)) < 50) +
                        cv::Point(cx - 24, cy - 24);
            } else {
                fixtures::draw_tile(frame, cx, cy, 56, 3, fixtures::PLATE, tiles.substr(i, 1), fixtures::GLYPH);
            }
        }
    }
};

TEST(ScopedReader, HighlightedTileOfAWavingRowIsBoxedOnItsPlate) {
    struct Case {
        const char* what;
        std::string tiles;
        std::vector<int> offsets;
    };
    const Case cases[] = {
        // The wave lifts the middle tiles out of the run's band: their own
        // blobs fill those slots, so the row has no hole and takes its end.
        {"left end of a row bobbing out of the band", "*KDXSMA", {14, 18, 4, -12, -18, -7, 10}},
        {"right end, raised", "KDXSM*", {0, 4, 6, 0, -6, -16}},
        {"right end, lowered", "KDXSM*", {0, -4, -6, 0, 6, 16}},
        // The highlight moves inward as letters are typed.
        {"between two tiles", "K*D", {0, 6, 10}},
        {"second of four", "K*DX", {-6, 0, 6, 10}},
        {"inside a longer row", "KDX*SMA", {0, 5, 9, 12, 9, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HighlightRow row(c.tiles, c.offsets);
        FakeRecogniser rec;
        ReadResult r = detect_letters_scoped(row.frame, VMIN, SMAX, false, false, rec);
        EXPECT_EQ(r.boxes.size(), c.tiles.size());
        if (r.boxes.size() != c.tiles.size())
            continue;
        const Box& b = r.boxes[c.tiles.find('*')];
        // Found on the inset square of the plate (side 48.4 of glyphs 22 high
        // at pitch 66, inset 8) about the plate's centre, and boxed tight by
        // its whole dark letter, as a white letter is by its blob.
        EXPECT_NEAR(centre_x(b), row.plate.x, 2.0);
        EXPECT_NEAR(centre_y(b), row.plate.y, 2.0);
        EXPECT_TRUE(holds(b, row.glyph)) << b << " " << row.glyph;
        EXPECT_LE(b.width, row.glyph.width + 2) << b << " " << row.glyph;
        EXPECT_LE(b.height, row.glyph.height + 2) << b << " " << row.glyph;
    }
}

TEST(ScopedReader, LettersInsideARingOfLightGroundAreBlobs) {
    // Light grey ground counts as glyph ink and surrounds every tile: each
    // letter stands in a hole of that one large blob.
    cv::Mat img(160, 640, CV_8UC3, cv::Scalar(190, 190, 190));
    fixtures::TileRow tr;
    fixtures::draw_row(img, tr);
    FakeRecogniser rec;
    ReadResult r = detect_letters_scoped(img, VMIN, SMAX, false, false, rec);
    ASSERT_EQ(r.boxes.size(), 6u);
    // Each letter's own blob boxes it (not a finder of the wide frame).
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(centre_x(r.boxes[i]), tr.first_cx + 66.0 * i, 3.0) << i;
        EXPECT_EQ(r.boxes[i].height, 22) << i;
    }
}

TEST(ScopedReader, TwoBlobsOnOneSlotKeepTheLaterOne) {
    // Centres at 0..6 pitches, then 6.78, 7.56 and 8.34: the median gap stays
    // one pitch, every gap is within a quarter pitch of it, and the last two
    // round to slot 8.
    std::vector<Box> rects;
    for (double p : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 6.78, 7.56, 8.34}) {
        const int cx = 60 + static_cast<int>(p * 66);
        rects.emplace_back(cx - 5, 60, 10, 22);
    }
    FakeRecogniser rec;
    ReadResult r = detect_letters_scoped(blobs(rects, 700), VMIN, SMAX, false, false, rec);
    ASSERT_EQ(r.boxes.size(), 9u);
    EXPECT_EQ(r.boxes.back(), rects.back());
}

// -- The fast read ------------------------------------------------------------

TEST(TemplateAll, AcceptanceAndEmptyStore) {
    cv::Mat gray(100, 400, CV_8U, cv::Scalar(0));
    Row row = {{10, 10, 10, 20}, {40, 10, 10, 20}, {70, 10, 10, 20}, {100, 10, 10, 20}};
    FakeRecogniser rec;
    // (Letters of no look-alike pair: those need a closer match, below.)
    rec.match_by_x = {{10, {"K", 0.86}}, {40, {"M", 0.8599999}}, {70, {"", -1.0}}};
    auto letters = detail::_template_all(gray, row, TEMPLATE_ACCEPT, rec);
    EXPECT_EQ(letters, (std::vector<Letter>{"K", {}, {}, "Q"}));

    rec.templates = false;
    rec.match_calls = 0;
    EXPECT_EQ(detail::_template_all(gray, row, TEMPLATE_ACCEPT, rec), std::vector<Letter>(4));
    EXPECT_EQ(rec.match_calls, 0);

    rec.templates = true;
    rec.cut_fails = true;
    EXPECT_EQ(detail::_template_all(gray, row, TEMPLATE_ACCEPT, rec), std::vector<Letter>(4));
}

TEST(TemplateAll, ALookAlikeLetterNeedsACloseMatchAndAClearLeadOverItsPartner) {
    // A FreeSans Q scores 0.89 to 0.92 against a learnt O: an O (or a Q) that
    // close is left to the full recogniser, a closer one stands, and letters
    // of no look-alike pair keep the usual acceptance.
    cv::Mat gray(100, 400, CV_8U, cv::Scalar(0));
    Row row = {{10, 10, 10, 20}, {40, 10, 10, 20}, {70, 10, 10, 20}, {100, 10, 10, 20}};
    FakeRecogniser rec;
    rec.match_by_x = {{10, {"O", 0.91}}, {40, {"O", 0.93}}, {70, {"K", 0.87}}, {100, {"Q", 0.90}}};
    EXPECT_EQ(detail::_template_all(gray, row, TEMPLATE_ACCEPT, rec), (std::vector<Letter>{{}, "O", "K", {}}));

    // A Q that leads its O by less than 0.1 is left to the full recogniser,
    // however high it scores; a clear lead, or an unrelated runner-up, stands.
    rec.match_by_x = {{10, {"Q", 0.95}}, {40, {"Q", 0.99}}, {70, {"Q", 0.99}}, {100, {"Q", 0.99}}};
    rec.runner_up_by_x = {{10, {"O", 0.90}}, {40, {"O", 0.80}}, {70, {"G", 0.95}}, {100, {"O", 0.92}}};
    EXPECT_EQ(detail::_template_all(gray, row, TEMPLATE_ACCEPT, rec), (std::vector<Letter>{{}, "Q", "Q", {}}));
}

// -- Learning -----------------------------------------------------------------

TEST(LearnFromFrame, PairsBoxesWithCleanedLetters) {
    const cv::Mat two = blobs({{300, 60, 10, 22}, {100, 60, 10, 22}});
    const cv::Mat three = blobs({{100, 60, 10, 22}, {166, 60, 10, 22}, {232, 60, 10, 22}});
    const std::vector<Letter> entries = {"a", " b ", "", std::nullopt, "\t"};
    {
        FakeRecogniser rec;
        EXPECT_EQ(learn_from_frame(two, entries, VMIN, SMAX, rec), 2);
        EXPECT_EQ(rec.learnt, (std::vector<std::pair<int, std::string>>{{100, "A"}, {300, "B"}}));
        EXPECT_EQ(rec.saves, 1);
    }
    {
        // Boxes and letters do not pair: none, nothing taught, nothing saved.
        FakeRecogniser rec;
        EXPECT_EQ(learn_from_frame(three, entries, VMIN, SMAX, rec), std::nullopt);
        EXPECT_EQ(learn_from_frame(fixtures::grass(640, 160), std::vector<Letter>{}, VMIN, SMAX, rec),
                  std::nullopt);
        EXPECT_TRUE(rec.learnt.empty());
        EXPECT_EQ(rec.saves, 0);
    }
}

TEST(LearnFromFrame, OnlySingleCapitalsAreTaught) {
    const cv::Mat two = blobs({{100, 60, 10, 22}, {300, 60, 10, 22}});
    struct Case {
        std::vector<std::string> letters;
        std::string taught;  // the letters handed to the store, left to right
    };
    // Entries that count for the pairing but are not a letter A-Z: two
    // letters, a digit, path characters, a letter outside A-Z.
    const Case cases[] = {
        {{"AB", "7"}, ""},
        {{"/", "."}, ""},
        {{"\xC3\xA9", "b"}, "B"},
        {{"x\xE3\x80\x80", "\xE3\x80\x80y"}, "XY"},
        // Small letters outside a-z whose capital is I or S.
        {{"\xC4\xB1", "\xC5\xBF"}, "IS"},
    };
    for (const Case& c : cases) {
        FakeRecogniser rec;
        EXPECT_EQ(learn_from_frame(two, c.letters, VMIN, SMAX, rec), static_cast<int>(c.taught.size()))
            << c.letters[0];
        EXPECT_EQ(rec.saves, 1);
        std::string got;
        for (const auto& [x, ch] : rec.learnt) got += ch;
        EXPECT_EQ(got, c.taught) << c.letters[0];
    }
    // A text whose characters are the letters, UTF-8 decoded.
    FakeRecogniser rec;
    EXPECT_EQ(learn_from_frame(two, std::string_view("kq"), VMIN, SMAX, rec), 2);
    EXPECT_EQ(learn_from_frame(two, std::string_view("k\xC3\xA9"), VMIN, SMAX, rec), 1);
    EXPECT_EQ(learn_from_frame(two, std::string_view("kqz"), VMIN, SMAX, rec), std::nullopt);
    // Glyphs that cannot be cut out teach nothing, and the store is still saved.
    rec.cut_fails = true;
    rec.saves = 0;
    EXPECT_EQ(learn_from_frame(two, std::string_view("kq"), VMIN, SMAX, rec), 0);
    EXPECT_EQ(rec.saves, 1);
}

}  // namespace

namespace {

TEST(Analyze, FindsTheOrangeTileByColour) {
    using detection::analyze;
    // Hue 12-20 takes the orange plate (16) and not the gold borders (24).
    // No orange region of tile shape: no box, no letter, and the mask.
    cv::Mat plain = fixtures::glyph_frame();
    detection::Analysis a = analyze(plain, 16, 4, 120, 120, 0.2, false);
    EXPECT_FALSE(a.box);
    EXPECT_FALSE(a.letter);
    EXPECT_EQ(a.mask.size(), plain.size());
    // The highlighted tile's orange plate is found; without OCR nothing is read.
    cv::Mat hl = fixtures::glyph_frame(fixtures::Highlight::right);
    a = analyze(hl, 16, 4, 120, 120, 0.2, false);
    ASSERT_TRUE(a.box);
    EXPECT_NEAR(a.box->x + a.box->width / 2.0, 90 + 6 * 66, 3.0);
    EXPECT_FALSE(a.letter);
}

}  // namespace
