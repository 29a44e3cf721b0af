// The simulator's round machine, tile geometry and ground-truth file, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/clock.h"
#include "core/files.h"
#include "core/random.h"
#include "evaluation/sim_model.h"

namespace fs = std::filesystem;
using evaluation::TilePos;
using evaluation::WaveModel;

namespace {

fs::path temp_folder() {
    fs::path dir = fs::temp_directory_path() / ("sim_model_" + std::to_string(::getpid()) + "_" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(&dir)));
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Fixture : ::testing::Test {
    fs::path dir = temp_folder();
    core::VirtualClock clock{1000.0, 1700000000.25};
    core::Random rng{7};
    ~Fixture() override { fs::remove_all(dir); }

    std::unique_ptr<WaveModel> make(bool bench = false, bool feed = false) {
        auto m = std::make_unique<WaveModel>(clock, rng, dir / "sim_state.json", bench, feed);
        m->start();
        return m;
    }
    // Sets a known row so typed keys have a known outcome.
    static void set_row(WaveModel& m, std::vector<std::string> row) {
        m.letters = std::move(row);
        m.pointer = 0;
        m.state = WaveModel::STATE_PLAY;
    }
    static void tap(WaveModel& m, const std::string& key) {
        m.key_down(key);
        m.key_up(key);
    }
};

}  // namespace

TEST(SimGeometry, TilePositionsCentreEachRowLength) {
    const std::vector<std::pair<int, int>> first_x = {{5, 220}, {6, 180}, {7, 140}, {8, 100}, {9, 60}};
    for (auto [n, x0] : first_x) {
        auto tiles = evaluation::tile_positions(n);
        ASSERT_EQ(static_cast<int>(tiles.size()), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(tiles[static_cast<std::size_t>(i)], (TilePos{i, x0 + 80 * i, 140}));
    }
    auto nine = evaluation::tile_positions(9);
    EXPECT_EQ(nine.back().x, 700);
    EXPECT_EQ(nine.back().x + evaluation::TILE, 756);
    auto five = evaluation::tile_positions(5);
    EXPECT_EQ(five[4].x, 540);
    EXPECT_EQ(evaluation::SIM_WIDTH, 816);
}

TEST_F(Fixture, WaveFollowsTheClockFromT0) {
    auto m = make();
    EXPECT_DOUBLE_EQ(m->t0, 1000.0);
    EXPECT_DOUBLE_EQ(m->wave_time(), 0.0);
    // At t = 0 tile 0 stands at its rest top; the others lag by 1.1 rad each.
    EXPECT_DOUBLE_EQ(evaluation::wave_top(140, 0, m->wave_time()), 140.0);
    EXPECT_DOUBLE_EQ(evaluation::wave_top(140, 1, 0.0), 140.0 + 18 * std::sin(-1.1));
    clock.advance(0.5);
    EXPECT_DOUBLE_EQ(evaluation::wave_top(140, 2, m->wave_time()), 140.0 + 18 * std::sin(3.0 * 0.5 - 2.2));
    // A new row does not restart the wave.
    m->_new_round();
    EXPECT_DOUBLE_EQ(m->wave_time(), 0.5);
    for (double t = 0; t < 3; t += 0.01)
        for (int i = 0; i < 9; ++i) {
            EXPECT_GE(evaluation::wave_top(140, i, t), 122.0);
            EXPECT_LE(evaluation::wave_top(140, i, t), 158.0);
        }
}

TEST_F(Fixture, NewRowsAreFiveToNineCapitals) {
    auto m = make();
    std::set<std::size_t> lengths;
    for (int k = 0; k < 400; ++k) {
        m->_new_round();
        lengths.insert(m->letters.size());
        for (const auto& l : m->letters) {
            ASSERT_EQ(l.size(), 1u);
            ASSERT_TRUE(l[0] >= 'A' && l[0] <= 'Z');
        }
        EXPECT_EQ(m->pointer, 0);
        EXPECT_EQ(m->state, "play");
    }
    EXPECT_EQ(lengths, (std::set<std::size_t>{5, 6, 7, 8, 9}));
}

TEST_F(Fixture, RightLettersReachDoneAndCount) {
    auto m = make();
    set_row(*m, {"A", "A", "B", "C", "E"});
    tap(*m, "a");
    tap(*m, "A");  // a shifted key counts as the capital
    tap(*m, "b");
    EXPECT_EQ(m->pointer, 3);
    EXPECT_EQ(m->header_text(), "Vesk Training  3/5");
    tap(*m, "Shift_L");
    tap(*m, "1");
    tap(*m, "Return");
    EXPECT_EQ(m->pointer, 3);
    tap(*m, "c");
    tap(*m, "e");  // E is a letter like any other while typing
    EXPECT_EQ(m->state, "done");
    EXPECT_EQ(m->pointer, 5);
    EXPECT_EQ(m->rounds, 1);
    EXPECT_EQ(m->hits, 5);
    EXPECT_EQ(m->state_banner()->text, "เสร็จ! กดค้าง E เพื่อเริ่มรอบใหม่  (Hold E to restart)");
    EXPECT_EQ(m->state_banner()->colour, "#e08a1e");
    // Letters after the end change nothing.
    tap(*m, "x");
    EXPECT_EQ(m->misses, 0);
    EXPECT_EQ(evaluation::play_stats_line(m->rounds, m->fails, m->hits, m->misses),
              "สำเร็จ 1  |  ล้มเหลว 0  |  แม่น 100%  (ถูก 5 พลาด 0)");
}

TEST_F(Fixture, WrongLetterFailsAtItsTileCountingFromOne) {
    auto m = make();
    set_row(*m, {"K", "Q", "A", "D", "M"});
    tap(*m, "k");
    tap(*m, "q");
    tap(*m, "b");
    EXPECT_EQ(m->state, "fail");
    EXPECT_EQ(m->fail_info, std::make_tuple(2, std::string("A"), std::string("B")));
    EXPECT_EQ(m->pointer, 2);
    EXPECT_EQ(m->fails, 1);
    EXPECT_EQ(m->misses, 1);
    EXPECT_EQ(m->state_banner()->text, "FAILED! กดผิดตัวที่ 3 (ต้อง A แต่กด B)  — กดค้าง E เริ่มใหม่");
    EXPECT_EQ(m->state_banner()->colour, "#c0392b");
    tap(*m, "a");
    EXPECT_EQ(m->pointer, 2);
    EXPECT_EQ(m->hits, 2);
}

TEST_F(Fixture, HeldKeyTypesOnce) {
    auto m = make();
    set_row(*m, {"A", "A", "A", "A", "A"});
    m->key_down("a");
    m->key_down("a");
    m->key_down("a");
    EXPECT_EQ(m->pointer, 1);
    m->key_up("a");
    m->key_down("a");
    EXPECT_EQ(m->pointer, 2);
}

TEST_F(Fixture, EHoldStartsARowOnlyAfterAQuarterSecond) {
    auto m = make();
    set_row(*m, {"Z", "Z", "Z", "Z", "Z"});
    tap(*m, "a");
    ASSERT_EQ(m->state, "fail");
    const auto before = m->letters;

    // Released after 0.2 s: nothing starts, and a new press times afresh.
    m->key_down("e");
    clock.advance(0.2);
    EXPECT_FALSE(m->check_hold());
    m->key_up("e");
    EXPECT_FALSE(m->e_down_since);
    clock.advance(0.1);
    EXPECT_FALSE(m->check_hold());
    m->key_down("e");
    clock.advance(0.24);
    EXPECT_FALSE(m->check_hold());
    EXPECT_EQ(m->state, "fail");

    clock.advance(0.01);
    EXPECT_TRUE(m->check_hold());
    EXPECT_EQ(m->state, "play");
    EXPECT_EQ(m->pointer, 0);
    EXPECT_FALSE(m->e_down_since);
    // The E still held does not type into the new row.
    set_row(*m, {"E", "B", "C", "D", "F"});
    m->key_down("e");
    EXPECT_EQ(m->pointer, 0);
    m->key_up("e");
    tap(*m, "e");
    EXPECT_EQ(m->pointer, 1);
    (void)before;
}

TEST_F(Fixture, EHoldIsIgnoredWhilePlaying) {
    auto m = make();
    set_row(*m, {"A", "B", "C", "D", "F"});
    m->key_down("e");  // a wrong letter: fails the row, but starts no hold
    EXPECT_EQ(m->state, "fail");
    EXPECT_FALSE(m->e_down_since);
    clock.advance(1.0);
    EXPECT_FALSE(m->check_hold());
}

TEST_F(Fixture, SpaceStartsARowFromAnyState) {
    auto m = make();
    set_row(*m, {"A", "B", "C", "D", "F"});
    tap(*m, "a");
    tap(*m, "space");
    EXPECT_EQ(m->pointer, 0);
    EXPECT_EQ(m->state, "play");
    set_row(*m, {"A", "B", "C", "D", "F"});
    tap(*m, "x");
    ASSERT_EQ(m->state, "fail");
    tap(*m, "space");
    EXPECT_EQ(m->state, "play");
}

TEST_F(Fixture, BenchmarkModeIgnoresEveryKeyButEscape) {
    auto m = make(/*bench=*/true);
    const auto row = m->letters;
    for (const char* k : {"space", "a", "e", "b", "Return"}) tap(*m, k);
    EXPECT_EQ(m->letters, row);
    EXPECT_EQ(m->pointer, 0);
    EXPECT_EQ(m->hits + m->misses + m->rounds + m->fails, 0);
    EXPECT_TRUE(m->bench());
    EXPECT_EQ(m->key_down("Escape"), evaluation::KeyEffect::Close);
    EXPECT_FALSE(m->bench());
}

TEST_F(Fixture, FeedStepsChangeTheRowInAnyState) {
    auto m = make(false, /*feed=*/true);
    set_row(*m, {"A", "B", "C", "D", "F"});
    tap(*m, "a");
    EXPECT_TRUE(m->feed_step());
    EXPECT_EQ(m->pointer, 0);
    EXPECT_EQ(m->state, "play");
    // Keys keep working between changes.
    set_row(*m, {"A", "B", "C", "D", "F"});
    tap(*m, "q");
    EXPECT_EQ(m->state, "fail");
    EXPECT_TRUE(m->feed_step());
    EXPECT_EQ(m->state, "play");

    auto plain = make();
    EXPECT_FALSE(plain->feed_step());
}

TEST(SimGroundTruth, RecordLayoutIsExact) {
    EXPECT_EQ(evaluation::ground_truth_text({"A", "A", "B", "C", "D"}, 1, 1700000000.25),
              R"({"letters": ["A", "A", "B", "C", "D"], "round": 1, "ts": 1700000000.25})");
    EXPECT_EQ(evaluation::ground_truth_text({"Q", "W", "E", "R", "T", "Y"}, 12, 1700000000.0),
              R"({"letters": ["Q", "W", "E", "R", "T", "Y"], "round": 12, "ts": 1700000000.0})");
    // The time reads back as the same number.
    EXPECT_EQ(evaluation::ground_truth_text({"A"}, 1, 1712345678.123456),
              R"({"letters": ["A"], "round": 1, "ts": 1712345678.123456})");
}

TEST_F(Fixture, GroundTruthIsRewrittenAtEachNewRow) {
    auto m = make();
    auto expected = [&](const WaveModel& w, int round, const std::string& ts) {
        std::string s = R"({"letters": [)";
        for (std::size_t i = 0; i < w.letters.size(); ++i) s += (i ? ", \"" : "\"") + w.letters[i] + "\"";
        return s + R"(], "round": )" + std::to_string(round) + R"(, "ts": )" + ts + "}";
    };
    EXPECT_EQ(slurp(dir / "sim_state.json"), expected(*m, 1, "1700000000.25"));

    set_row(*m, {"A", "B", "C", "D", "F"});
    for (const char* k : {"a", "b", "c", "d", "f"}) tap(*m, k);
    ASSERT_EQ(m->rounds, 1);
    clock.advance(1.5);
    m->key_down("e");
    clock.advance(0.25);
    ASSERT_TRUE(m->check_hold());
    EXPECT_EQ(slurp(dir / "sim_state.json"), expected(*m, 2, "1700000002.0"));
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(Fixture, BenchmarkRoundIsAlwaysOne) {
    auto m = make(true);
    for (int k = 0; k < 3; ++k) m->_new_round();
    EXPECT_NE(slurp(dir / "sim_state.json").find(R"("round": 1,)"), std::string::npos);
}

TEST_F(Fixture, UnwritableFolderLeavesTheSimulatorWorking) {
    WaveModel m(clock, rng, dir / "missing" / "sim_state.json", false, false);
    m.start();
    EXPECT_FALSE(m.ground_truth_error().empty());
    set_row(m, {"A", "B", "C", "D", "F"});
    tap(m, "a");
    EXPECT_EQ(m.pointer, 1);
    m._new_round();
    EXPECT_EQ(m.pointer, 0);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(SimTexts, BannersAndStatisticsLines) {
    using evaluation::bench_banner;
    using evaluation::BenchOutcome;
    EXPECT_EQ(bench_banner(std::monostate{}), (evaluation::Banner{"BENCHMARK: กำลังเริ่ม...", "#e08a1e"}));
    EXPECT_EQ(bench_banner(evaluation::BenchChecking{}), (evaluation::Banner{"กำลังตรวจแถวนี้...", "#dddddd"}));
    EXPECT_EQ(bench_banner(BenchOutcome{true, "KQAD", "KQAD"}),
              (evaluation::Banner{"[ถูกต้อง]  บนจอ: KQAD   อ่านได้: KQAD", "#38c172"}));
    EXPECT_EQ(bench_banner(BenchOutcome{false, "KQAD", "(ว่าง)"}),
              (evaluation::Banner{"[ผิด]  บนจอ: KQAD   อ่านได้: (ว่าง)", "#c0392b"}));
    EXPECT_EQ(bench_banner(BenchOutcome{std::nullopt, "err", "boom"}),
              (evaluation::Banner{"[…]  บนจอ: err   อ่านได้: boom", "#e08a1e"}));

    EXPECT_EQ(evaluation::bench_stats_line(0, 0), "OCR: อ่าน 0 | ถูกทั้งแถว 0 | แม่น 100%");
    // Halves go to the even neighbour: 5 of 8 is 62.5 -> 62; 2 of 3 -> 67.
    EXPECT_EQ(evaluation::bench_stats_line(8, 5), "OCR: อ่าน 8 | ถูกทั้งแถว 5 | แม่น 62%");
    EXPECT_EQ(evaluation::bench_stats_line(3, 2), "OCR: อ่าน 3 | ถูกทั้งแถว 2 | แม่น 67%");
    EXPECT_EQ(evaluation::bench_stats_line(8, 7), "OCR: อ่าน 8 | ถูกทั้งแถว 7 | แม่น 88%");
    EXPECT_EQ(evaluation::play_stats_line(0, 0, 0, 0), "สำเร็จ 0  |  ล้มเหลว 0  |  แม่น 100%  (ถูก 0 พลาด 0)");
    EXPECT_EQ(evaluation::play_stats_line(2, 1, 12, 1), "สำเร็จ 2  |  ล้มเหลว 1  |  แม่น 67%  (ถูก 12 พลาด 1)");
}
