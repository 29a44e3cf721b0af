// The scoped reader on rows of the test game: waving rows in its looks with a
// highlighted end tile, saved as small image fixtures with their truth, each
// cut to the row as the run engine narrows its capture.
//
// The fixtures are drawn by the test game's renderer. To draw them anew:
//   TARNWICK_WRITE_FIXTURES=tests/data/wave_rows build/ci/bin/detection_wave_rows_test

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/json.h"
#include "detection/detect.h"
#include "fake_recogniser.h"
#include "recognition/glyph.h"
#include "tests/wave_game/render.h"

namespace {

namespace fs = std::filesystem;
using namespace detection;
using namespace wavegame;

constexpr int VMIN = 150, SMAX = 90;

struct Case {
    const char* name;
    Background bg;
    Highlight hl;
    Font font;
    double wave;
    int side;
    double pitch;
    BorderColour border;
    int slots;
    double t;  // wave time of the frame
    const char* letters = nullptr;  // the row's letters; none: drawn from the seed
    std::uint64_t seed = 0;         // the row's seed; 0: the next one
    int typed = 0;                  // letters typed (a moving highlight stands on tile typed)
};

// Every look entry at least once, the wave at its largest in most; the
// highlight on an end tile (a moving one starts on the first).
const std::vector<Case>& cases() {
    static const std::vector<Case> v = {
        {"plain-first", Background::PlainDark, Highlight::StayFirst, Font::DejaVu, 0.3, 56, 1.25, BorderColour::Gold, 1, 0.4},
        {"gradient-last", Background::Gradient, Highlight::StayLast, Font::Liberation, 0.3, 48, 1.15, BorderColour::Orange, 0, 1.1},
        {"grass-first", Background::Grass, Highlight::StayFirst, Font::FreeSans, 0.3, 60, 1.3, BorderColour::Gold, 2, 0.2},
        {"grass-last", Background::Grass, Highlight::StayLast, Font::OpenSans, 0.3, 52, 1.2, BorderColour::Green, 1, 1.7},
        {"rock-last", Background::Rock, Highlight::StayLast, Font::Carlito, 0.25, 52, 1.2, BorderColour::Green, 1, 0.9},
        {"rock-moving", Background::Rock, Highlight::MovingFromFirst, Font::FreeSans, 0.3, 50, 1.3, BorderColour::Gold, 0, 2.3},
        {"wood-moving", Background::Wood, Highlight::MovingFromFirst, Font::OpenSans, 0.2, 64, 1.4, BorderColour::Gold, 0, 0.6},
        {"wood-last", Background::Wood, Highlight::StayLast, Font::DejaVu, 0.3, 58, 1.3, BorderColour::Orange, 1, 1.3},
        {"spots-first", Background::LightSpots, Highlight::StayFirst, Font::DejaVu, 0.1, 44, 1.1, BorderColour::Orange, 2, 0.0},
        {"spots-last", Background::LightSpots, Highlight::StayLast, Font::Carlito, 0.3, 54, 1.25, BorderColour::Gold, 0, 2.0},
        {"gradient-first", Background::Gradient, Highlight::StayFirst, Font::Liberation, 0.3, 62, 1.35, BorderColour::Green, 1, 0.8},
        {"plain-last", Background::PlainDark, Highlight::StayLast, Font::FreeSans, 0.0, 46, 1.1, BorderColour::Gold, 2, 0.0},
        // Narrow letters shift the gaps between glyph centres: the median gap
        // puts the end tile 11 px off its plate.
        {"rock-last-narrow", Background::Rock, Highlight::StayLast, Font::Carlito, 0.25, 52, 1.2, BorderColour::Green, 1,
         1001.2, "OLJKTFXA", 560},
        // The highlight moved to the second tile; the first, low in the wave,
        // stands out of the band of the run the last three make.
        {"rock-moving-beyond", Background::Rock, Highlight::MovingFromFirst, Font::FreeSans, 0.3, 50, 1.3,
         BorderColour::Gold, 0, 0.3, "SCIAU", 524, 1},
    };
    return v;
}

fs::path data_dir() {
    if (const char* w = std::getenv("TARNWICK_WRITE_FIXTURES")) return w;
    const char* src = std::getenv("TARNWICK_SOURCE_DIR");
    return fs::path(src ? src : ".") / "tests" / "data" / "wave_rows";
}

fs::path sim_rows_dir() {
    const char* src = std::getenv("TARNWICK_SOURCE_DIR");
    return fs::path(src ? src : ".") / "tests" / "data" / "sim_rows";
}

Look look_of(const Case& c) {
    Look l;
    l.name = c.name;
    l.background = c.bg;
    l.highlight = c.hl;
    l.font = c.font;
    l.wave = c.wave;
    l.side = c.side;
    l.pitch = c.pitch;
    l.border = c.border;
    l.empty_slots = c.slots;
    l.border_width = std::max(0.05, 3.0 / c.side);
    l.letters_min = 5;
    l.letters_max = 7;
    return l;
}

// Draws every case, cuts it to its row (the tiles and their wave, half a
// side around) and writes the image and its truth.
void write_fixtures(const fs::path& dir) {
    fs::create_directories(dir);
    core::Json all = core::Json::array();
    std::uint64_t seed = 20;
    for (const Case& c : cases()) {
        const Look l = look_of(c);
        ++seed;
        const std::uint64_t row_seed = c.seed ? c.seed : seed;
        const std::string letters = c.letters ? c.letters : row_letters(l, row_seed);
        RowPainter p(l, letters, row_seed);
        cv::Mat f = p.frame(c.typed, 1.0, c.t);
        cv::Rect tiles;
        for (int i = 0; i < static_cast<int>(letters.size()); ++i) tiles |= p.tile_rect(i, c.t);
        const int m = c.side / 2;
        const cv::Rect cut = cv::Rect(tiles.x - m, tiles.y - m, tiles.width + 2 * m, tiles.height + 2 * m) &
                             cv::Rect(0, 0, f.cols, f.rows);
        core::Json centres = core::Json::array();
        for (int i = 0; i < static_cast<int>(letters.size()); ++i) {
            const cv::Point2d q = p.tile_centre(i, c.t);
            centres.push_back(core::Json::array({q.x - cut.x, q.y - cut.y}));
        }
        const std::string file = std::string(c.name) + ".png";
        cv::imwrite((dir / file).string(), f(cut));
        all.push_back(core::Json{{"file", file},
                                 {"letters", letters},
                                 {"highlighted", p.highlighted(c.typed)},
                                 {"side", c.side},
                                 {"pitch", c.pitch * c.side},
                                 {"centres", centres}});
    }
    std::ofstream(dir / "cases.json") << core::dump_json(all) << "\n";
}

TEST(WaveRows, ScopedReaderFindsEveryTileAndBoxesTheHighlightedOneOnItsPlate) {
    if (std::getenv("TARNWICK_WRITE_FIXTURES")) write_fixtures(data_dir());
    std::ifstream in(data_dir() / "cases.json");
    ASSERT_TRUE(in) << data_dir();
    const core::Json all = core::Json::parse(in);
    ASSERT_EQ(all.size(), cases().size());
    for (const core::Json& c : all) {
        const std::string file = c["file"];
        SCOPED_TRACE(file);
        const cv::Mat f = cv::imread((data_dir() / file).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(f.empty());
        const std::string letters = c["letters"];
        const int lit = c["highlighted"];
        const double side = c["side"], pitch = c["pitch"];
        fixtures::FakeRecogniser rec;
        const Row boxes = detect_letters_scoped(f, VMIN, SMAX, false, false, rec).boxes;
        EXPECT_EQ(boxes.size(), letters.size());
        if (boxes.size() != letters.size()) continue;
        EXPECT_TRUE(plated_row(f, boxes));
        cv::Mat gray;
        cv::cvtColor(f, gray, cv::COLOR_BGR2GRAY);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const double cx = c["centres"][i][0], cy = c["centres"][i][1];
            const Box& b = boxes[i];
            // Every box holds its tile's whole glyph, near the tile's centre.
            EXPECT_FALSE(b.empty()) << "tile " << i;
            EXPECT_NEAR(centre_x(b), cx, 0.25 * pitch) << "tile " << i;
            EXPECT_NEAR(centre_y(b), cy, 0.2 * side) << "tile " << i;
            EXPECT_TRUE(detail::holds_whole_glyph(gray, b)) << "tile " << i;
        }
        // The highlighted tile: its dark letter, about the plate's centre and
        // boxed as tightly as the white letters are by their blobs.
        const Box& h = boxes[static_cast<std::size_t>(lit)];
        EXPECT_NEAR(centre_y(h), c["centres"][lit][1].get<double>(), 2.5);
        std::vector<double> hs;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (static_cast<int>(i) != lit) hs.push_back(boxes[i].height);
        std::sort(hs.begin(), hs.end());
        // (A tail, as a Q's, reaches below the others.)
        EXPECT_GE(h.height, 0.85 * hs[hs.size() / 2]) << h;
        EXPECT_LE(h.height, 1.3 * hs[hs.size() / 2]) << h;
    }
}

// A captured row read whole: every tile boxed, each box holding its whole
// glyph, left to right.
void expect_whole_row(const fs::path& file, const std::string& letters) {
    SCOPED_TRACE(file.filename().string());
    const cv::Mat f = cv::imread(file.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(f.empty());
    fixtures::FakeRecogniser rec;
    const Row boxes = detect_letters_scoped(f, VMIN, SMAX, false, false, rec).boxes;
    ASSERT_EQ(boxes.size(), letters.size());
    cv::Mat gray;
    cv::cvtColor(f, gray, cv::COLOR_BGR2GRAY);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_FALSE(boxes[i].empty()) << "tile " << i;
        EXPECT_TRUE(detail::holds_whole_glyph(gray, boxes[i])) << "tile " << i;
        if (i > 0) {
            EXPECT_GT(boxes[i].x, boxes[i - 1].x + boxes[i - 1].width) << "tile " << i;
        }
    }
}

// Frames of the project's own simulator as the run engine captured them, cut
// close to the row. A letter with a tail (J, Q) stands taller than the rest;
// on an end tile near the frame's edge it must still be read with the row.
TEST(WaveRows, SimulatorRowsKeepTheirTailedEndLetters) {
    // The highlighted J at the left end, the frame cut below it.
    expect_whole_row(sim_rows_dir() / "tail-letter-first.png", "JNAZMSV");
}

// Rows of the test game as the run engine captures them (the band of the row
// and the foot of its title, the tiles' full width).
TEST(WaveRows, CapturedGameRowsKeepEveryTile) {
    // The glow of the highlighted first tile fails the plate test of the
    // white second one, which the wave holds out of the run's band.
    expect_whole_row(data_dir() / "wood-moving-glow-capture.png", "EATMOQCK");
    // An empty slot frame over orange wood looks like a lit plate: it holds
    // no letter and is no tile, and the row's own highlighted tile (the
    // seventh) is the one the row takes.
    expect_whole_row(data_dir() / "wood-moving-slot-capture.png", "GPGZHNWUP");
    // The highlight moved to the middle of a short row whose wave parts the
    // two tiles either side of it by more than one run's band; the title's
    // letters pass as plated blobs and fall between those two tiles in x, so
    // the highlighted plate is looked for between each tile and the next one
    // on its line.
    expect_whole_row(data_dir() / "grass-moving-title-capture.png", "CARWJ");
    // The highlighted first plate's height is found 1.8 px above its centre,
    // which brings the square its dark letter is looked for in onto the gold
    // border; the letter is still boxed, and the row keeps its first tile.
    expect_whole_row(data_dir() / "rock-first-plate-off-capture.png", "TQOQI");
}

}  // namespace
