// The voting read of one row.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "world.h"

namespace enginetest {
namespace {

using wave_engine::Tally;

Tally tally(std::initializer_list<std::pair<const char*, int>> votes) {
    Tally t;
    for (auto [l, n] : votes)
        for (int i = 0; i < n; ++i) t.add(l);
    return t;
}

TEST(Tally, VoteRuleForALookAlike) {
    struct Case {
        Tally t;
        const char* top;
        int total, second;
        bool uncertain;  // second >= total / 3
    };
    const Case cases[] = {
        {tally({{"L", 2}}), "L", 2, 0, false},
        {tally({{"L", 1}, {"I", 1}}), "L", 2, 1, true},
        {tally({{"I", 1}, {"L", 1}}), "I", 2, 1, true},
        {tally({{"L", 2}, {"I", 1}}), "L", 3, 1, true},
        {tally({{"L", 3}, {"I", 2}}), "L", 5, 2, true},
        {tally({{"L", 4}, {"I", 1}}), "L", 5, 1, false},
        {tally({{"L", 1}}), "L", 1, 0, false},
        {tally({{"I", 2}, {"L", 2}}), "I", 4, 2, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.top(), c.top);
        EXPECT_EQ(c.t.total(), c.total);
        EXPECT_EQ(c.t.second(), c.second);
        EXPECT_EQ(c.t.second() >= c.t.total() / 3.0, c.uncertain);
    }
    EXPECT_TRUE(tally({{"A", 2}}).leads_clearly());
    EXPECT_FALSE(tally({{"A", 1}}).leads_clearly());
    EXPECT_FALSE(tally({{"A", 3}, {"B", 2}}).leads_clearly());
    EXPECT_TRUE(tally({{"A", 3}, {"B", 1}}).leads_clearly());
}

// Letters from text: '.' is an unread box.
std::vector<Letter> row(const std::string& text) {
    std::vector<Letter> out;
    for (char c : text) out.push_back(c == '.' ? Letter{} : Letter{std::string(1, c)});
    return out;
}

struct ReadCase {
    const char* name;
    std::vector<std::string> captures;  // fast read of each capture; "" = no row
    std::string full;                   // the OCR read of the last row capture
    std::string letters;                // expected ("" = nothing read)
    bool uncertain;
    int grabs, fulls;
};

TEST(WaveReader, VotesOverCapturesWithOneOcrFillAtMost) {
    const ReadCase cases[] = {
        {"two agreeing captures stop early", {"ABC", "ABC", "XYZ"}, "", "ABC", false, 2, 0},
        {"no capture shows a row", {"", "", "", "", ""}, "", "", false, 5, 0},
        {"an empty store: all five, then OCR fills every slot", {"...", "...", "...", "...", "..."}, "LAB", "LAB",
         false, 5, 1},
        {"a slot nobody can read is nothing read", {"A.C", "A.C", "A.C", "A.C", "A.C"}, "A.C", "", false, 5, 1},
        {"a change of length restarts the tallies",
         {"ABCDFG", "ABCDF", "ABCDF"},
         "",
         "ABCDF",
         false,
         3,
         0},
        {"a close look-alike vote is uncertain", {"LAB", "IAB", "LAB", "IAB", "LAB"}, "", "LAB", true, 5, 0},
        {"a tie goes to the first voted", {"IAB", "LAB", "IAB", "LAB", ""}, "", "IAB", true, 5, 0},
        {"P against D is never uncertain", {"PAB", "DAB", "PAB", "DAB", "PAB"}, "", "PAB", false, 5, 0},
        {"a clear look-alike is certain", {"LAB", "LAB", "LAB", "LAB", "IAB"}, "", "LAB", false, 2, 0},
        {"a fill of the wrong length is ignored", {"A.C", "A.C", "A.C", "A.C", "A.C"}, "AB", "", false, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto caps = c.captures;
        w.det.fast = [caps](int i, int) {
            return i < static_cast<int>(caps.size()) ? row(caps[static_cast<std::size_t>(i)]) : std::vector<Letter>{};
        };
        std::string full = c.full;
        w.det.full = [full](int) { return row(full); };
        // Boxes pair with the read of each capture.
        w.det.boxes = [caps, &w](int) {
            int i = w.det.count_of("fast") - 1;
            if (w.det.calls.back().kind == "full") i = -1;
            std::size_t len = i >= 0 && i < static_cast<int>(caps.size()) ? caps[static_cast<std::size_t>(i)].size()
                                                                           : caps.back().size();
            if (i < 0) {
                for (auto it = caps.rbegin(); it != caps.rend(); ++it)
                    if (!it->empty()) {
                        len = it->size();
                        break;
                    }
            }
            return ScriptedDetector::row_of(static_cast<int>(len));
        };
        auto run = w.make_run();
        auto read = run->_read_wave(Region{0, 0, 400, 100});
        std::string got;
        for (const auto& l : read.letters) got += l;
        EXPECT_EQ(got, c.letters);
        EXPECT_EQ(read.uncertain, c.uncertain);
        EXPECT_EQ(static_cast<int>(w.screen.grabbed().size()), c.grabs);
        EXPECT_EQ(w.det.count_of("full"), c.fulls);
        EXPECT_EQ(read.frame.empty(), c.letters.empty());
    }
}

TEST(WaveReader, CapturesStandOneDisplayFrameApart) {
    // Five captures that read nothing: each follows the one before by one
    // frame of a 60 Hz display, and none sooner.
    World w;
    w.det.fast = [](int, int) { return row("..."); };
    auto run = w.make_run();
    (void)run->_read_wave(Region{0, 0, 400, 100});
    std::vector<double> at;
    for (const auto& c : w.det.calls)
        if (c.kind == "fast") at.push_back(c.time);
    ASSERT_EQ(at.size(), 5u);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], 0.017, 1e-9);
}

TEST(WaveReader, RetryReadsOnlyTheUnreadSlotsByOcr) {
    World w;
    w.det.fast = [](int, int) { return row("A.CD"); };
    w.det.full = [](int) { return row("A.CD"); };
    std::vector<Row> asked;
    w.det.ocr = [&](const Row& boxes) {
        asked.push_back(boxes);
        return std::vector<Letter>(boxes.size(), Letter{"B"});
    };
    w.det.boxes = [](int) { return ScriptedDetector::row_of(4); };
    w.det.tiles_at = [](double) { return 4; };
    auto run = w.make_run();
    EXPECT_TRUE(run->_read_wave(Region{0, 0, 400, 100}).letters.empty());
    EXPECT_TRUE(run->read_pending());
    auto read = run->_reread_empty(Region{0, 0, 400, 100});
    EXPECT_EQ(read.letters, (std::vector<std::string>{"A", "B", "C", "D"}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Row{ScriptedDetector::row_of(4)[1]});
    EXPECT_FALSE(run->read_pending());
    EXPECT_FALSE(read.frame.empty());
    // A capture whose box of the unread slot is empty asks the OCR nothing;
    // one of another length leaves the pending read as it is.
    World v;
    v.det.fast = [](int, int) { return row("A.C"); };
    v.det.full = [](int) { return row("A.C"); };
    v.det.tiles_at = [](double) { return 3; };
    // The reads come before any count (n 0): three boxes, all whole.
    v.det.boxes = [](int n) {
        Row r = ScriptedDetector::row_of(n == 0 ? 3 : n);
        if (n == 3) r[1] = Box{155, 50, 0, 0};
        return r;
    };
    auto run2 = v.make_run();
    (void)run2->_read_wave(Region{0, 0, 400, 100});
    EXPECT_TRUE(run2->_reread_empty(Region{0, 0, 400, 100}).letters.empty());
    EXPECT_EQ(v.det.count_of("ocr"), 0);
    v.det.tiles_at = [](double) { return 4; };
    EXPECT_TRUE(run2->_reread_empty(Region{0, 0, 400, 100}).letters.empty());
    EXPECT_TRUE(run2->read_pending());
}

TEST(WaveReader, StopOrNoTriesTakesNoCapture) {
    for (int tries : {0, 5}) {
        World w;
        if (tries) w.stop.request_stop();
        auto run = w.make_run();
        auto read = run->_read_wave(Region{0, 0, 400, 100}, tries);
        EXPECT_TRUE(read.letters.empty());
        EXPECT_TRUE(w.screen.grabbed().empty());
    }
}

// The highlight test and the returned frame both come from the last capture
// that showed the row, so a later capture without the row changes neither.
TEST(WaveReader, HighlightedLookAlikeIsUncertainUnlessConfirmed) {
    for (bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed);
        World w;
        if (confirmed) w.host.confirmed.insert("L");
        const std::vector<std::string> caps = {"ALB", "ALC", "ALB", "ALC", ""};
        w.det.fast = [caps](int i, int) { return row(caps[static_cast<std::size_t>(i)]); };
        w.det.boxes = [](int) { return ScriptedDetector::row_of(3); };
        // The fourth capture is the last with the row; the second tile sits on a plate there.
        w.paint = [&](cv::Mat& img, const platform::fake::FrameContext& ctx) {
            if (ctx.grab_index == 3) fill(img, Region{140, 30, 30, 40}, cv::Scalar(0, 200, 255));
        };
        auto run = w.make_run();
        auto read = run->_read_wave(Region{0, 0, 640, 360});
        ASSERT_EQ(read.letters, (std::vector<std::string>{"A", "L", "B"}));
        EXPECT_EQ(read.uncertain, !confirmed);
        EXPECT_EQ(read.frame.at<cv::Vec3b>(50, 150), cv::Vec3b(0, 200, 255));
    }
}

}  // namespace
}  // namespace enginetest
