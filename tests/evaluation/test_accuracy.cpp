// Statistics of reads and rounds in ocr_stats.json.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "core/notice.h"
#include "evaluation/accuracy.h"
#include "portable.h"
#include "test_home.h"

namespace fs = std::filesystem;
using namespace evaluation;

namespace {

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string read_text(const fs::path& p) { return core::read_file(p).value(); }

core::Json stats_on_disk() { return core::parse_json(read_text(STATS_PATH())).value(); }

void write_sim(const core::Json& j) { write_text(SYNC_PATH(), j.dump()); }

class Stats : public ::testing::Test {
protected:
    void SetUp() override { testhome::clear(); }
};

}  // namespace

TEST_F(Stats, GroundTruthFreshness) {
    core::VirtualClock clock(1000.0, 1.7e9);
    const double now = clock.wall();
    struct Case {
        const char* what;
        std::string file;  // empty: no file
        std::optional<double> max_age;
        bool fresh;
    };
    auto sim = [](core::Json extra) {
        core::Json j = {{"letters", {"a", "B", "c"}}, {"round", 3}};
        for (auto& [k, v] : extra.items()) j[k] = v;
        return j.dump();
    };
    const std::vector<Case> cases = {
        {"missing file", "", FRESH_SECS, false},
        {"exactly FRESH_SECS old", sim({{"ts", now - 10.0}}), FRESH_SECS, true},
        {"0.1 s older than the limit", sim({{"ts", now - 10.1}}), FRESH_SECS, false},
        {"no ts", sim(core::Json::object()), FRESH_SECS, false},
        {"no ts, no age limit", sim(core::Json::object()), std::nullopt, true},
        {"ts in the future", sim({{"ts", now + 500.0}}), FRESH_SECS, true},
        {"old, no age limit", sim({{"ts", 5.0}}), std::nullopt, true},
        {"ts not a number", sim({{"ts", "now"}}), FRESH_SECS, false},
        {"half-written file", R"({"letters": ["A", "B)", FRESH_SECS, false},
        {"not an object", R"([["A", "B"]])", std::nullopt, false},
        {"letters empty", core::Json{{"letters", core::Json::array()}, {"ts", now}}.dump(), FRESH_SECS, false},
        {"letters a text", core::Json{{"letters", "ABC"}, {"ts", now}}.dump(), FRESH_SECS, false},
        {"letters a number", core::Json{{"letters", 5}, {"ts", now}}.dump(), FRESH_SECS, false},
    };
    for (const auto& c : cases) {
        testhome::clear();
        if (!c.file.empty()) write_text(SYNC_PATH(), c.file);
        auto got = load_ground_truth(c.max_age, clock);
        EXPECT_EQ(got.has_value(), c.fresh) << c.what;
        if (got && c.fresh) {
            EXPECT_EQ(*got, (TruthLetters{"A", "B", "C"})) << c.what;
        }
    }
}

TEST_F(Stats, RecordWithTruthCountsPerLetterAndConfusions) {
    auto r = record(ReadLetters{"a", std::nullopt, "C"}, TruthLetters{"A", "B", "C"});
    ASSERT_TRUE(r.matched.has_value());
    EXPECT_FALSE(*r.matched);
    EXPECT_EQ(r.detail, (std::vector<PositionOutcome>{{0, "A", "A", true}, {1, "B", "?", false}, {2, "C", "C", true}}));

    // An empty entry counts as unread too; a second pass grows the same members.
    r = record(ReadLetters{"A", "", "X"}, TruthLetters{"A", "B", "C"});
    EXPECT_FALSE(*r.matched);
    r = record(ReadLetters{"A", "B", "C"}, TruthLetters{"A", "B", "C"});
    EXPECT_TRUE(*r.matched);
    EXPECT_EQ(r.detail.size(), 3u);

    core::Json s = stats_on_disk();
    EXPECT_EQ(s["reads"], 3);
    EXPECT_EQ(s["length_mismatch"], 0);
    EXPECT_EQ(s["per_letter"].dump(),
              R"({"A":{"seen":3,"wrong":0},"B":{"seen":3,"wrong":2},"C":{"seen":3,"wrong":1}})");
    EXPECT_EQ(s["confusions"].dump(), R"({"B>?":2,"C>X":1})");
}

TEST_F(Stats, RecordTruthGivenIsUsedUnchanged) {
    // No simulator file at all; a lower-case truth does not match upper-cased reads.
    auto r = record(ReadLetters{"a"}, TruthLetters{"a"});
    EXPECT_EQ(r.matched, false);
    EXPECT_EQ(r.detail, (std::vector<PositionOutcome>{{0, "a", "A", false}}));
    EXPECT_EQ(stats_on_disk()["confusions"].dump(), R"({"a>A":1})");
}

TEST_F(Stats, RecordWithoutTruthUsesFreshSimulatorFile) {
    // Nothing to compare with: nothing counted, the file is not even created.
    auto r = record(ReadLetters{"A", "B"});
    EXPECT_FALSE(r.matched.has_value());
    EXPECT_TRUE(r.detail.empty());
    write_sim({{"letters", {"A", "B"}}, {"ts", 1.0}});  // stale
    EXPECT_FALSE(record(ReadLetters{"A", "B"}).matched.has_value());
    write_sim({{"letters", core::Json::array()}, {"ts", core::steady_clock().wall()}});
    EXPECT_FALSE(record(ReadLetters{"A", "B"}).matched.has_value());
    EXPECT_FALSE(fs::exists(STATS_PATH()));

    write_sim({{"letters", {"a", "b"}}, {"ts", core::steady_clock().wall()}, {"round", 1}});
    r = record(std::vector<std::string>{"A", "B"});
    EXPECT_EQ(r.matched, true);
    EXPECT_EQ(stats_on_disk()["reads"], 1);
}

TEST_F(Stats, LengthMismatchCountsOnlyTheRow) {
    auto r = record(ReadLetters{"A", "B", "C", "D"}, TruthLetters{"A", "B", "C", "D", "E"});
    EXPECT_EQ(r.matched, false);
    ASSERT_EQ(r.detail.size(), 1u);
    EXPECT_EQ(r.detail[0], (PositionOutcome{std::nullopt, "ABCDE", "ABCD", false}));
    EXPECT_EQ(r.detail[0].pos_text(1), "?");
    core::Json s = stats_on_disk();
    EXPECT_EQ(s["reads"], 1);
    EXPECT_EQ(s["length_mismatch"], 1);
    EXPECT_TRUE(s["per_letter"].empty());
    EXPECT_TRUE(s["confusions"].empty());
}

TEST_F(Stats, FileLayout) {
    (void)record(ReadLetters{"B"}, TruthLetters{"ก"});
    EXPECT_EQ(read_text(STATS_PATH()),
              "{\n"
              "  \"reads\": 1,\n"
              "  \"length_mismatch\": 0,\n"
              "  \"per_letter\": {\n"
              "    \"ก\": {\n"
              "      \"seen\": 1,\n"
              "      \"wrong\": 1\n"
              "    }\n"
              "  },\n"
              "  \"confusions\": {\n"
              "    \"ก>B\": 1\n"
              "  },\n"
              "  \"rounds\": 0,\n"
              "  \"passed\": 0,\n"
              "  \"failed\": 0\n"
              "}");
    reset_stats();
    EXPECT_NE(read_text(STATS_PATH()).find("  \"per_letter\": {},\n"), std::string::npos);
}

TEST_F(Stats, RecordRoundTotals) {
    EXPECT_EQ(record_round(true), (RoundTotals{1, 1, 0}));
    EXPECT_EQ(record_round(false), (RoundTotals{2, 1, 1}));
    EXPECT_EQ(record_round(true), (RoundTotals{3, 2, 1}));
    EXPECT_EQ(stats_on_disk()["rounds"], 3);

    // A file without the round keys counts them from 0 and appends them.
    write_text(STATS_PATH(), R"({"reads": 4})");
    EXPECT_EQ(record_round(false), (RoundTotals{1, 0, 1}));
    core::Json s = stats_on_disk();
    EXPECT_EQ(s["reads"], 4);
    EXPECT_EQ(s.begin().key(), "reads");
}

TEST_F(Stats, RecordRoundReportsTotalsWhenTheSaveFails) {
    // A folder in place of the file: it can be neither read nor replaced.
    fs::create_directory(STATS_PATH());
    EXPECT_EQ(record_round(true), (RoundTotals{1, 1, 0}));
    EXPECT_EQ(record_round(true), (RoundTotals{1, 1, 0}));
    EXPECT_TRUE(fs::is_directory(STATS_PATH()));
    EXPECT_EQ(load_stats(), _blank_stats());
}

TEST_F(Stats, ExtraMembersSurviveUpdatesButNotReset) {
    write_text(STATS_PATH(), R"({"note": "mine", "reads": 2, "rounds": 1, "passed": 1, "failed": 0})");
    (void)record(ReadLetters{"A"}, TruthLetters{"A"});
    (void)record_round(false);
    core::Json s = stats_on_disk();
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"note", "reads", "rounds", "passed", "failed", "length_mismatch",
                                              "per_letter", "confusions"}));
    EXPECT_EQ(s["note"], "mine");
    EXPECT_EQ(s["reads"], 3);
    EXPECT_EQ(s["failed"], 1);

    reset_stats();
    EXPECT_EQ(stats_on_disk(), _blank_stats());
    EXPECT_FALSE(fs::exists(STATS_PATH().string() + ".broken"));
}

TEST_F(Stats, DamagedFileIsKeptAside) {
    const std::vector<std::string> damaged = {
        R"({"reads": 7, "per_letter)",             // cut short
        R"(["reads", 7])",                         // not an object
        R"({"reads": "seven"})",                   // a count that is not a whole number
        R"({"reads": 1.5})",                       //
        R"({"per_letter": {"A": {"seen": 2}}})",   // member without wrong
        R"({"confusions": []})",                   // not an object
        "\xEF\xBB\xBF{\"reads\": 7}",              // byte-order mark
    };
    const fs::path aside = STATS_PATH().string() + ".broken";
    for (const auto& text : damaged) {
        testhome::clear();
        write_text(STATS_PATH(), text);
        EXPECT_EQ(load_stats(), _blank_stats()) << text;
        EXPECT_EQ(read_text(STATS_PATH()), text) << "loading never writes";
        (void)record(ReadLetters{"A"}, TruthLetters{"A"});
        EXPECT_EQ(stats_on_disk()["reads"], 1) << text;
        ASSERT_TRUE(fs::exists(aside)) << text;
        EXPECT_EQ(read_text(aside), text);
    }
    // record_round and reset keep a damaged file aside too.
    for (int which = 0; which < 2; ++which) {
        testhome::clear();
        write_text(STATS_PATH(), "{oops");
        if (which == 0)
            (void)record_round(true);
        else
            reset_stats();
        EXPECT_EQ(read_text(aside), "{oops");
    }
}

TEST_F(Stats, DeepNestingIsADamagedFile) {
    const std::string deep = "{\"reads\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    write_text(STATS_PATH(), deep);
    EXPECT_EQ(load_stats(), _blank_stats());
    (void)record_round(true);
    EXPECT_EQ(stats_on_disk()["rounds"], 1);
    EXPECT_EQ(read_text(STATS_PATH().string() + ".broken"), deep);
    // The simulator's file is read the same way: no ground truth, no crash.
    write_text(SYNC_PATH(), "{\"letters\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_FALSE(load_ground_truth(std::nullopt));
}

TEST_F(Stats, DamagedFileThatCannotBeCopiedAsideIsNeverReplaced) {
    std::vector<std::string> notices;
    core::set_notice_sink([&](const std::string& l) { notices.push_back(l); });
    notices.clear();  // lines of earlier tests, kept until a log took them
    write_text(STATS_PATH(), "{\"reads\": 100, cut");
    fs::create_directories(STATS_PATH().string() + ".broken/x");  // the copy cannot take its place
    const RecordResult r = record(ReadLetters{"A"}, TruthLetters{"B"});
    EXPECT_EQ(r.matched, false) << "the read is still compared";
    EXPECT_EQ(record_round(true), (RoundTotals{1, 1, 0}));
    reset_stats();
    core::set_notice_sink(nullptr);
    EXPECT_EQ(read_text(STATS_PATH()), "{\"reads\": 100, cut");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("ocr_stats.json"), std::string::npos);
}

// The line names what is wrong: a file that holds no record, or one that
// cannot be read at all (here a FIFO) with the reader's own reason.
TEST_F(Stats, TheLineForAFileThatCannotBeUsedSaysWhy) {
    struct Case {
        const char* what;
        std::function<bool()> make;  // false where the system cannot make it
        const char* says;
    };
    const Case cases[] = {
        {"damaged", [] {
             write_text(STATS_PATH(), "{\"reads\": 100, cut");
             return true;
         }, "(not a statistics record)"},
        {"a FIFO", [] { return test_support::make_fifo(STATS_PATH()); }, ": not a regular file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testhome::clear();
        if (!c.make()) continue;
        fs::create_directories(STATS_PATH().string() + ".broken/x");  // no copy aside: the line is said
        std::vector<std::string> notices;
        core::set_notice_sink([&](const std::string& l) { notices.push_back(l); });
        notices.clear();
        (void)record_round(true);
        core::set_notice_sink(nullptr);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(c.says), std::string::npos) << notices[0];
    }
}

TEST_F(Stats, CountsStopAtTheLargestValue) {
    const std::string max = "9223372036854775807";
    write_text(STATS_PATH(), "{\"reads\": " + max + ", \"rounds\": 18446744073709551615, \"passed\": " + max +
                                 ", \"per_letter\": {\"A\": {\"seen\": " + max + ", \"wrong\": " + max +
                                 "}}, \"confusions\": {\"A>B\": " + max + "}}");
    (void)record(ReadLetters{"B"}, TruthLetters{"A"});
    const RoundTotals t = record_round(true);
    EXPECT_EQ(t.rounds, INT64_MAX);
    EXPECT_EQ(t.passed, INT64_MAX);
    const core::Json s = stats_on_disk();
    for (const core::Json& v : {s["reads"], s["rounds"], s["passed"], s["per_letter"]["A"]["seen"],
                                s["per_letter"]["A"]["wrong"], s["confusions"]["A>B"]})
        EXPECT_EQ(v.get<std::int64_t>(), INT64_MAX) << v;
    EXPECT_NE(summary_text().find(max), std::string::npos);
}

#ifndef _WIN32
// The simulator's benchmark and a second copy of the program update the file
// beside this process: no count may be lost between processes either. (On
// Windows the lock between processes is tested in the core's own tests.)
TEST_F(Stats, UpdatesFromSeveralProcessesLoseNoCount) {
    const int children = 4, each = 40;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < each; ++i) (void)record_round(true);
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(stats_on_disk()["rounds"], children * each);
}
#endif

TEST_F(Stats, SummaryOfAKnownRecord) {
    core::Json s = _blank_stats();
    s["reads"] = 20;
    s["length_mismatch"] = 2;
    s["rounds"] = 8;
    s["passed"] = 5;
    s["failed"] = 3;
    // Equal rates (1/3 and 2/6): more wrong first; equal pairs keep stored order.
    s["per_letter"] = core::Json::parse(R"({
        "A": {"seen": 8, "wrong": 1}, "B": {"seen": 3, "wrong": 1}, "C": {"seen": 6, "wrong": 2},
        "D": {"seen": 3, "wrong": 2}, "E": {"seen": 5, "wrong": 0}, "F": {"seen": 0, "wrong": 0},
        "G": {"seen": 3, "wrong": 1}})");
    s["confusions"] = core::Json::parse(R"({"A>?": 1, "B>8": 1, "C>G": 2, "D>O": 2, "G>C": 1})");
    save_stats(s);
    EXPECT_EQ(summary_text(),
              "อ่านทั้งหมด 20 ครั้ง (นับจำนวนตัวไม่ตรง 2)\n"
              "รอบทั้งหมด 8: สำเร็จ 5 | เฟล 3 (อัตราสำเร็จ 62%)\n"
              "ตัวที่มักผิด (letter: ผิด/เห็น = %):\n"
              "   D: 2/3 = 67%\n"
              "   C: 2/6 = 33%\n"
              "   B: 1/3 = 33%\n"
              "   G: 1/3 = 33%\n"
              "   A: 1/8 = 12%\n"
              "มักอ่านเพี้ยนเป็น (จริง>อ่านได้ : จำนวน):\n"
              "   C>G : 2\n"
              "   D>O : 2\n"
              "   A>? : 1\n"
              "   B>8 : 1\n"
              "   G>C : 1");
    EXPECT_EQ(summary_text(2),
              "อ่านทั้งหมด 20 ครั้ง (นับจำนวนตัวไม่ตรง 2)\n"
              "รอบทั้งหมด 8: สำเร็จ 5 | เฟล 3 (อัตราสำเร็จ 62%)\n"
              "ตัวที่มักผิด (letter: ผิด/เห็น = %):\n"
              "   D: 2/3 = 67%\n"
              "   C: 2/6 = 33%\n"
              "มักอ่านเพี้ยนเป็น (จริง>อ่านได้ : จำนวน):\n"
              "   C>G : 2\n"
              "   D>O : 2");
}

TEST_F(Stats, SummaryEdges) {
    // Nothing misread, no rounds: no round line, no confusion header.
    core::Json s = _blank_stats();
    s["passed"] = 4;
    s["per_letter"] = core::Json::parse(R"({"A": {"seen": 3, "wrong": 0}})");
    save_stats(s);
    EXPECT_EQ(summary_text(), "อ่านทั้งหมด 0 ครั้ง (นับจำนวนตัวไม่ตรง 0)\nยังไม่มีตัวอักษรที่อ่านผิด");

    // Eleven misread letters list only the first eight; 7/8 passed rounds is 88%.
    s = _blank_stats();
    s["rounds"] = 8;
    s["passed"] = 7;
    s["failed"] = 1;
    for (char c = 'A'; c < 'A' + 11; ++c) s["per_letter"][std::string(1, c)] = {{"seen", 4}, {"wrong", 1}};
    save_stats(s);
    std::string text = summary_text();
    EXPECT_NE(text.find("(อัตราสำเร็จ 88%)"), std::string::npos);
    EXPECT_NE(text.find("   H: 1/4 = 25%"), std::string::npos);
    EXPECT_EQ(text.find("   I: "), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 8);
}

TEST_F(Stats, ConcurrentUpdatesLoseNoCount) {
    const int threads = 8, each = 25;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < each; ++i) {
                (void)record_round(t % 2 == 0);
                (void)record(ReadLetters{"A", "Q"}, TruthLetters{"A", "O"});
                (void)load_stats();  // a poll meanwhile must never see a half-written file
            }
        });
    for (auto& th : pool) th.join();
    core::Json s = stats_on_disk();
    EXPECT_EQ(s["rounds"], threads * each);
    EXPECT_EQ(s["passed"], threads / 2 * each);
    EXPECT_EQ(s["failed"], threads / 2 * each);
    EXPECT_EQ(s["reads"], threads * each);
    EXPECT_EQ(s["confusions"]["O>Q"], threads * each);
    EXPECT_FALSE(fs::exists(STATS_PATH().string() + ".broken"));
}
