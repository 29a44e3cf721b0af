// The edge-based finder: candidate limits on drawn squares, and the run
// search and grid on candidate tables.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detection/tile_grid.h"
#include "fixtures.h"

namespace {

using namespace detection;
using namespace detection::detail;

TEST(SquareTileCandidates, Limits) {
    struct Case {
        int rows, w, h;
        bool kept;
    };
    // A filled square drawn s x s has an edge outline of (s + 1) x (s + 1).
    // The 0.95-height limit only binds below 68 rows, where an outline that
    // tall comes within two rows of the frame edge and the closing stretches it
    // to the edge, so it cannot be isolated in a drawn image.
    const Case cases[] = {
        {40, 12, 12, true},   {40, 11, 12, false},  {100, 64, 64, true},
        {100, 65, 65, false}, {1000, 80, 80, true}, {1000, 81, 81, false},
        {100, 12, 20, true},  {100, 32, 20, true},  {100, 33, 20, false},
    };
    for (const Case& c : cases) {
        cv::Mat g(c.rows, 300, CV_8U, cv::Scalar(0));
        const int top = (c.rows - c.h) / 2;
        cv::rectangle(g, cv::Rect(100, top, c.w - 1, c.h - 1), cv::Scalar(200), cv::FILLED);
        auto cands = _square_tile_candidates(g);
        EXPECT_EQ(cands.size(), c.kept ? 1u : 0u) << c.rows << ": " << c.w << "x" << c.h;
    }
    EXPECT_TRUE(_square_tile_candidates(cv::Mat(100, 100, CV_8U, cv::Scalar(90))).empty());
}

std::vector<Box> tiles(std::initializer_list<std::pair<int, int>> xy, int w = 30, int h = 31) {
    std::vector<Box> out;
    for (auto [x, y] : xy) out.emplace_back(x, y, w, h);
    return out;
}

std::vector<int> xs(const Row& r) {
    std::vector<int> out;
    for (const Box& b : r) out.push_back(b.x);
    return out;
}
std::vector<int> ys(const Row& r) {
    std::vector<int> out;
    for (const Box& b : r) out.push_back(b.y);
    return out;
}

Row grid(const std::vector<Box>& cands) {
    return tile_row_glyph_boxes(_best_tile_row(cands));
}

TEST(TileRowSearch, Table) {
    struct Case {
        const char* what;
        std::vector<Box> cands;
        std::vector<int> x, y;
    };
    const std::vector<Case> cases = {
        {"three in a row", tiles({{100, 50}, {140, 50}, {180, 50}}), {107, 147, 187}, {57, 57, 57}},
        {"two only", tiles({{100, 50}, {140, 50}}), {}, {}},
        {"least pitch", tiles({{100, 50}, {127, 50}, {154, 50}}), {107, 134, 161}, {57, 57, 57}},
        {"below least pitch", tiles({{100, 50}, {126, 50}, {152, 50}}), {}, {}},
        {"one missing",
         tiles({{100, 50}, {140, 52}, {220, 50}, {260, 48}}),
         {107, 147, 187, 227, 267},
         {58, 58, 57, 56, 56}},
        {"two missing split the run",
         tiles({{100, 50}, {140, 50}, {260, 50}, {300, 50}, {340, 50}}),
         {267, 307, 347},
         {57, 57, 57}},
        {"missing after the second", tiles({{100, 50}, {140, 50}, {220, 50}}), {107, 167, 227}, {57, 57, 57}},
        {"pitch of 2.2 widths", tiles({{100, 50}, {166, 50}, {232, 50}}), {107, 173, 239}, {57, 57, 57}},
        {"pitch above 2.2 widths", tiles({{100, 50}, {167, 50}, {234, 50}}), {}, {}},
        {"sloping",
         tiles({{100, 50}, {140, 60}, {180, 70}, {220, 80}}),
         {107, 147, 187, 227},
         {57, 67, 77, 87}},
        {"equal distance, first listed holds",
         tiles({{100, 50}, {140, 50}, {184, 50}, {176, 50}}),
         {107, 149, 191},
         {57, 57, 57}},
    };
    for (const Case& c : cases) {
        Row r = grid(c.cands);
        EXPECT_EQ(xs(r), c.x) << c.what;
        EXPECT_EQ(ys(r), c.y) << c.what;
        for (const Box& b : r) EXPECT_EQ(b.size(), cv::Size(16, 17)) << c.what;
    }
}

TEST(TileRowSearch, HeightLikenessAgainstTheLeftMember) {
    std::vector<Box> c28 = {{100, 50, 20, 20}, {140, 50, 20, 28}, {180, 50, 20, 20}};
    auto row = _best_tile_row(c28);
    EXPECT_EQ(row, (std::vector<Box>{{100, 50, 20, 20}, {180, 50, 20, 20}}));
    EXPECT_TRUE(tile_row_glyph_boxes(row).empty());
    std::vector<Box> c27 = {{100, 50, 20, 20}, {140, 50, 20, 27}, {180, 50, 20, 20}};
    EXPECT_EQ(_best_tile_row(c27).size(), 3u);
}

TEST(TileRowSearch, EqualRunsKeepTheEarlierPair) {
    auto far = tiles({{1000, 50}, {1040, 50}, {1080, 50}});
    auto near = tiles({{100, 50}, {140, 50}, {180, 50}});
    std::vector<Box> cands = far;
    cands.insert(cands.end(), near.begin(), near.end());
    EXPECT_EQ(_best_tile_row(cands), far);
}

TEST(TileRowSearch, NoCap) {
    std::vector<Box> thirteen;
    for (int i = 0; i < 13; ++i) thirteen.emplace_back(100 + 40 * i, 50, 30, 31);
    EXPECT_EQ(grid(thirteen).size(), 13u);
    // Holes of one slot keep the run whole, however far it spans.
    std::vector<Box> holed;
    for (int s : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13}) holed.emplace_back(100 + 40 * s, 50, 30, 31);
    EXPECT_EQ(grid(holed).size(), 14u);
}

TEST(TileGlyphBoxes, DrawnOutlines) {
    cv::Mat gray;
    cv::cvtColor(fixtures::edge_frame(), gray, cv::COLOR_BGR2GRAY);
    Row r = _tile_glyph_boxes(gray);
    ASSERT_EQ(r.size(), 6u);
    for (std::size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i], Box(66 + 60 * static_cast<int>(i), 66, 27, 27));
    EXPECT_TRUE(_tile_glyph_boxes(cv::Mat(160, 640, CV_8U, cv::Scalar(90))).empty());
}

}  // namespace
