// Whole runs on virtual time: arming, settle, key timing against the deadline,
// stops, dry runs and the options that change what follows a row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "world.h"

namespace enginetest {
namespace {

// The number of letters of each row the run read, in order.
std::vector<std::size_t> read_sizes(const TestHost& h) {
    std::vector<std::size_t> out;
    for (const auto& row : h.checked) out.push_back(row.size());
    return out;
}

struct ArmCase {
    const char* name;
    std::vector<int> counts;
    std::vector<std::size_t> reads;
};

TEST(RunLoop, ArmingNeedsTwoEqualCountsAndTwoEmptyPassesBetweenRows) {
    const ArmCase cases[] = {
        {"4,5,5 is read on the third pass", {4, 5, 5}, {5}},
        {"5,4,4 is read with 4", {5, 4, 4}, {4}},
        {"one empty pass does not re-arm", {5, 5, 2, 5, 5, 5}, {5}},
        {"two empty passes re-arm", {5, 5, 2, 2, 5, 5}, {5, 5}},
        {"a changing count is never read", {3, 4, 5, 6, 7}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.host.settings["dry_run"] = true;
        w.host.settings["settle_secs"] = 0.0;
        w.det.counts.assign(c.counts.begin(), c.counts.end());
        w.det.counts.push_back(0);
        w.det.stop_when_done = &w.stop;
        w.run();
        EXPECT_EQ(read_sizes(w.host), c.reads);
        EXPECT_TRUE(w.keys.events().empty());
    }
    // The first read follows the third count exactly.
    World w;
    w.host.settings["dry_run"] = true;
    w.host.settings["settle_secs"] = 0.0;
    w.det.counts = {4, 5, 5, 0};
    w.det.stop_when_done = &w.stop;
    w.run();
    ASSERT_GE(w.det.calls.size(), 4u);
    EXPECT_EQ(w.det.calls[0].kind, "locate");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(w.det.calls[static_cast<std::size_t>(i)].kind, "count");
    EXPECT_EQ(w.det.calls[4].kind, "fast");
}

TEST(RunLoop, SettleWaitShrinksInTheLastSecondsOfTheBudgetAndStops) {
    World w;
    w.host.settings["dry_run"] = true;
    w.det.tiles_at = [](double) { return 5; };
    // Nothing can be read, so every pass settles, recounts and tries again.
    w.det.fast = [](int, int) { return std::vector<Letter>{}; };
    w.stop_at = w.start + 6.5;
    w.run();
    const auto& calls = w.det.calls;
    const double t0 = calls[1].time;  // the first pass after the row search
    int settled = 0, unsettled = 0;
    bool first = true;
    for (std::size_t j = 3; j < calls.size(); ++j) {
        if (calls[j].kind != "fast" || calls[j - 1].kind == "fast") continue;
        if (first) {  // pass, pass, recount: the first read attempt
            first = false;
            continue;
        }
        bool recount = calls[j - 2].kind == "count";
        double pass = recount ? calls[j - 2].time : calls[j - 1].time;
        double elapsed = pass - t0;
        double expect = std::max(0.0, std::min(0.3, 7.0 - elapsed - 1.5));
        if (recount) {
            ++settled;
            EXPECT_NEAR(calls[j - 1].time - pass, expect, 1e-9) << "at " << elapsed;
            EXPECT_GT(expect, 0.0) << "at " << elapsed;
            if (elapsed <= 5.2) {
                EXPECT_NEAR(expect, 0.3, 1e-9);
            }
        } else {
            ++unsettled;
            EXPECT_GE(elapsed, 5.5 - 1e-9);
        }
    }
    EXPECT_GT(settled, 5);
    EXPECT_GT(unsettled, 5);
}

TEST(RunLoop, SettleRecountThatDiffersBecomesTheCountToMatch) {
    World w;
    w.host.settings["dry_run"] = true;
    w.det.counts = {5, 5, 4, 4, 4, 0};  // pass, pass + recount 4, pass 4 + recount 4, read
    w.det.stop_when_done = &w.stop;
    w.run();
    EXPECT_EQ(read_sizes(w.host), std::vector<std::size_t>{4});
}

// The pauses between key downs of one typed row: up of one key to down of the next.
std::vector<double> gaps(const World& w) {
    std::vector<double> out;
    double up = -1;
    for (const auto& e : w.keys.events()) {
        if (e.key == "e" || e.key == "esc") continue;
        if (e.down && up >= 0) out.push_back(e.time - up);
        if (!e.down) up = e.time;
    }
    return out;
}

TEST(RunLoop, KeyPausesFitTheDeadlineButNeverDropBelowTheShortestGap) {
    // Rows become readable only 6.8 s after they were first seen.
    World w;
    w.host.settings["repress_start"] = false;
    w.det.tiles_at = [](double) { return 6; };
    double t0 = w.start;
    w.det.fast = [&](int, int n) { return w.clock.now() - t0 >= 6.8 ? letters_of(n) : std::vector<Letter>{}; };
    w.stop_at = w.start + 12;
    w.run();
    ASSERT_EQ(w.typed().size(), 6u);
    // t0 is the first pass: just after start-up's row search.
    double first_seen = w.det.calls[1].time;
    double deadline = first_seen + 7.0;
    auto downs = w.letter_downs();
    auto g = gaps(w);
    ASSERT_EQ(g.size(), 5u);
    // The shortest gap of the distribution: 0.6 x key_delay_min.
    const double floor = 0.6 * 0.08;
    for (std::size_t i = 0; i < g.size(); ++i) {
        double up_time = downs[i + 1].time - g[i];
        int left = static_cast<int>(5 - i);
        double room = deadline - up_time - 0.12 * left;
        EXPECT_LE(g[i], std::max(floor, room / left) + 1e-9);
        EXPECT_GE(g[i], floor - 1e-9);
        if (up_time >= deadline) {
            EXPECT_NEAR(g[i], floor, 1e-9);
        }
    }
    EXPECT_NEAR(g.back(), floor, 1e-9);
    EXPECT_EQ(w.host.count_logs("⚠ เวฟนี้ใช้ 7."), 1);
    EXPECT_EQ(w.layout.calls().size(), 1u);
}

TEST(RunLoop, AVoidReadIsRetriedOnItsUnreadSlotsUntilTheRowCannotBeTypedInTime) {
    struct Case {
        const char* name;
        double ocr_reads_from;  // seconds after the start; never when negative
        bool typed;
    };
    const Case cases[] = {
        {"the retry's OCR reads the slot", 1.5, true},
        {"no retry reads it before the deadline", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.host.settings["repress_start"] = false;
        w.det.tiles_at = [](double) { return 4; };
        w.det.fast = [](int, int) { return std::vector<Letter>{Letter{"A"}, {}, Letter{"C"}, Letter{"D"}}; };
        double from = w.start + c.ocr_reads_from;
        bool reads = c.ocr_reads_from >= 0;
        w.det.ocr = [&](const Row& boxes) {
            return std::vector<Letter>(boxes.size(), reads && w.clock.now() >= from ? Letter{"B"} : Letter{});
        };
        w.stop_at = w.start + 12;
        w.run();
        // One voting read with its one full OCR pass; every later try is one
        // capture and the OCR of the one unread box.
        EXPECT_EQ(w.det.count_of("fast"), 5);
        EXPECT_EQ(w.det.count_of("full"), 1);
        EXPECT_GE(w.det.count_of("ocr"), 2);
        const std::string gave_up = "อ่านแถวไม่ครบทุกช่องก่อนหมดเวลา — ไม่กดแถวนี้";
        if (c.typed) {
            EXPECT_EQ(w.typed(), (std::vector<std::string>{"a", "b", "c", "d"}));
            EXPECT_EQ(w.host.count_logs(gave_up), 0);
        } else {
            EXPECT_TRUE(w.typed().empty());
            EXPECT_EQ(w.host.count_logs(gave_up), 1);
            // No try once the row could no longer be typed: 7 s less 0.12 s a key.
            double first_seen = w.det.calls[1].time;
            for (const auto& call : w.det.calls)
                if (call.kind == "ocr") {
                    EXPECT_LT(call.time, first_seen + 7.0 - 0.48);
                }
        }
    }
}

TEST(RunLoop, ARetryDeadlineCountsFromTheRowsOwnFirstSightAfterARepress) {
    // The second row is in view at the first pass after the re-press (no pass
    // without a row clears wave_t0); its unread slot is read 5 s after that.
    World w;
    w.det.tiles_at = [](double) { return 4; };
    w.det.fast = [&](int, int n) {
        if (w.downs("e").empty()) return letters_of(n);
        return std::vector<Letter>{Letter{"A"}, {}, Letter{"C"}, Letter{"D"}};
    };
    std::optional<double> second_seen;
    w.det.ocr = [&](const Row& boxes) {
        return std::vector<Letter>(boxes.size(), w.clock.now() >= *second_seen + 5.0 ? Letter{"B"} : Letter{});
    };
    w.on_time = [&](double t) {
        const auto held = w.keys.held();
        if (!second_seen && !w.downs("e").empty() && std::find(held.begin(), held.end(), "e") == held.end())
            second_seen = t;
        if (w.typed().size() >= 8) w.stop.request_stop();
    };
    w.stop_at = w.start + 20;
    w.run();
    EXPECT_EQ(w.typed(), (std::vector<std::string>{"a", "b", "c", "d", "a", "b", "c", "d"}));
    EXPECT_EQ(w.host.count_logs("อ่านแถวไม่ครบทุกช่องก่อนหมดเวลา — ไม่กดแถวนี้"), 0);
}

TEST(RunLoop, SwappedDelayBoundsTypeLikeTheRightOrder) {
    auto run_with = [](double lo, double hi) {
        World w;
        w.host.settings["repress_start"] = false;
        w.host.settings["key_delay_min"] = lo;
        w.host.settings["key_delay_max"] = hi;
        w.det.tiles_at = [](double) { return 8; };
        w.stop_at = w.start + 5;
        w.run();
        return gaps(w);
    };
    auto right = run_with(0.08, 0.2);
    ASSERT_EQ(right.size(), 7u);
    EXPECT_EQ(run_with(0.2, 0.08), right);
    for (double g : right) {
        EXPECT_GE(g, 0.048 - 1e-12);
        EXPECT_LE(g, 0.5 + 1e-12);
    }
}

TEST(RunLoop, OneLetterRowGetsOnePressAndNoPause) {
    World w;
    w.det.tiles_at = [](double) { return 3; };
    w.det.fast = [](int, int) { return std::vector<Letter>{std::string("Q")}; };
    w.det.boxes = [](int n) { return n == 3 ? ScriptedDetector::row_of(3) : ScriptedDetector::row_of(n); };
    w.host.settings["after_delay"] = 0.3;
    w.on_time = [&](double) {
        if (!w.downs("e").empty()) w.stop.request_stop();
    };
    w.run();
    EXPECT_EQ(w.typed(), std::vector<std::string>{"q"});
    // From the key's release straight to the re-press: after_delay and nothing else.
    auto ev = w.keys.events();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[1].key, "q");
    EXPECT_FALSE(ev[1].down);
    EXPECT_EQ(ev[2].key, "e");
    EXPECT_NEAR(ev[2].time - ev[1].time, 0.3, 1e-9);
}

TEST(RunLoop, StopDuringTypingEndsTheRowWithoutWatchOrRepress) {
    World w;
    w.host.settings["result_region"] = core::Json{{"left", 10}, {"top", 10}, {"width", 40}, {"height", 20}};
    w.paint = [&](cv::Mat& img, const platform::fake::FrameContext& ctx) {
        fill(img, Region{10, 10, 40, 20}, cv::Scalar(0, 200, 0));  // a green notice all the time
        int letters = 0;
        for (const auto& e : ctx.keys)
            if (e.down) ++letters;
        if (letters >= 2) w.stop.request_stop();
    };
    w.det.tiles_at = [](double) { return 5; };
    w.run();
    // The stop came with the recount before the third key: that key still goes.
    EXPECT_EQ(w.typed().size(), 3u);
    EXPECT_TRUE(w.rounds.empty());
    EXPECT_TRUE(w.downs("e").empty());
    EXPECT_EQ(w.host.count_logs("กดเริ่มใหม่"), 0);
}

TEST(RunLoop, StopWhileTeachingMeansNoKeyAfterTheDialog) {
    World w;
    w.host.settings["teach_confuse"] = true;
    w.det.tiles_at = [](double) { return 3; };
    w.det.fast = [](int i, int) {
        return std::vector<Letter>{std::string(i % 2 ? "I" : "L"), std::string("A"), std::string("B")};
    };
    w.host.teach_answer = [&](std::vector<std::string>&) { w.stop.request_stop(); };
    w.run();
    EXPECT_EQ(w.host.teach_calls, 1);
    EXPECT_TRUE(w.typed().empty());
}

struct TeachCase {
    const char* name;
    core::Json confuse, pd;  // null: absent
    int calls;
};

TEST(RunLoop, TeachingSwitchAndTheDialogsAnswerIsWhatIsTyped) {
    const TeachCase cases[] = {
        {"teach_pd stands in for an absent teach_confuse", nullptr, true, 1},
        {"teach_confuse wins over teach_pd", false, true, 0},
        {"both absent: off", nullptr, nullptr, 0},
        {"teach_confuse on", true, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        if (!c.confuse.is_null()) w.host.settings["teach_confuse"] = c.confuse;
        if (!c.pd.is_null()) w.host.settings["teach_pd"] = c.pd;
        w.host.settings["repress_start"] = false;
        w.det.tiles_at = [](double) { return 3; };
        w.det.fast = [](int i, int) {
            return std::vector<Letter>{std::string(i % 2 ? "I" : "L"), std::string("A"), std::string("B")};
        };
        // The user says the first tile is T, and types a digit for the last one.
        w.host.teach_answer = [](std::vector<std::string>& l) { l = {"T", "A", "7"}; };
        w.stop_at = w.start + 3;
        w.run();
        EXPECT_EQ(w.host.teach_calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(w.typed(), (std::vector<std::string>{"t", "a"}));
            EXPECT_EQ(w.host.count_logs("ไม่กด '7'"), 1);
        } else {
            EXPECT_EQ(w.typed(), (std::vector<std::string>{"l", "a", "b"}));
        }
    }
}

TEST(RunLoop, DryRunReadsChecksAndWatchesButNeverTypes) {
    World w;
    w.host.settings["dry_run"] = true;
    w.host.settings["settle_secs"] = 0.0;
    w.host.settings["result_region"] = core::Json{{"left", 10}, {"top", 10}, {"width", 40}, {"height", 20}};
    w.paint = [](cv::Mat& img, const platform::fake::FrameContext&) {
        fill(img, Region{10, 10, 40, 20}, cv::Scalar(0, 200, 0));
        paint_pause_menu(img);
    };
    w.det.counts = {5, 5, 5, 5, 2, 5, 5, 2, 2, 5, 5, 0};
    w.det.stop_when_done = &w.stop;
    w.run();
    EXPECT_TRUE(w.keys.events().empty());
    EXPECT_TRUE(w.layout.calls().empty());
    EXPECT_EQ(read_sizes(w.host), (std::vector<std::size_t>{5, 5}));
    EXPECT_EQ(w.host.count_logs("ตรวจจับได้: A B C D F"), 2);
    EXPECT_EQ(w.host.count_logs("[ทดสอบ] จะกด: a b c d f  (ไม่กดจริง)"), 2);
    EXPECT_EQ(w.rounds, (std::vector<bool>{true, true}));
    EXPECT_EQ(w.det.count_of("learn"), 0);
    EXPECT_EQ(w.host.count_logs("เจอเมนูเกม"), 0);
}

TEST(RunLoop, WithoutRepressTheRunWaitsForTwoEmptyPasses) {
    World w;
    w.host.settings["repress_start"] = false;
    w.host.settings["idle_retry_secs"] = 0.1;  // idle recovery is off all the same
    w.det.counts = {5, 5};
    for (int i = 0; i < 80; ++i) w.det.counts.push_back(i < 40 ? 5 : 2);
    w.det.counts.insert(w.det.counts.end(), {2, 2, 5, 5});
    for (int i = 0; i < 10; ++i) w.det.counts.push_back(5);
    w.det.counts.push_back(0);
    w.det.stop_when_done = &w.stop;
    w.run();
    EXPECT_EQ(w.typed().size(), 10u);
    EXPECT_TRUE(w.downs("e").empty());
    EXPECT_EQ(w.host.count_logs("คลื่นหาย"), 0);
}

TEST(RunLoop, StartHoldIsOptionalButTheRowIsStillLocated) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        World w;
        w.host.settings["do_hold"] = hold;
        w.host.settings["dry_run"] = true;
        w.det.tiles_at = [](double) { return 4; };
        w.stop_at = w.start + 5;
        w.run();
        EXPECT_EQ(w.host.has_log("เริ่มตรวจจับตัวอักษร"), hold);
        EXPECT_EQ(w.host.count_logs("กดค้าง 'e' 0.8s ..."), hold ? 1 : 0);
        EXPECT_EQ(w.host.count_logs("พบมินิเกม — ปรับพื้นที่จับภาพเป็น 300x80 @ (150,210)"), 1);
        ASSERT_FALSE(w.host.overlays.empty());
        EXPECT_EQ(w.host.overlays.front(), (Region{150, 210, 300, 80}));
    }
}

TEST(RunLoop, RepressKeepsTheFirstSightOfTheRowUnlessAnEmptyPassCame) {
    for (bool dip : {false, true}) {
        SCOPED_TRACE(dip);
        World w;
        w.host.settings["max_wave_secs"] = 2.8;
        w.host.settings["after_delay"] = 0.3;
        // With dip, the pass right after the re-press sees no row.
        w.det.tiles_at = [&](double t) {
            auto ups = w.keys.events();
            for (const auto& e : ups)
                if (e.key == "e" && !e.down && t >= e.time && t < e.time + 0.07) return dip ? 2 : 5;
            return 5;
        };
        w.on_time = [&](double) {
            if (w.typed().size() >= 10) w.stop.request_stop();
        };
        w.run();
        ASSERT_EQ(w.typed().size(), 10u);
        EXPECT_EQ(w.host.count_logs("⚠ เวฟนี้ใช้ "), dip ? 0 : 1);

    }
}

TEST(RunLoop, PassedRowIsLearntOnlyWithAResultRegion) {
    for (bool region : {false, true}) {
        SCOPED_TRACE(region);
        World w;
        if (region)
            w.host.settings["result_region"] = core::Json{{"left", 10}, {"top", 10}, {"width", 40}, {"height", 20}};
        w.host.settings["repress_start"] = false;
        w.paint = [&](cv::Mat& img, const platform::fake::FrameContext& ctx) {
            if (w.typed().size() >= 3) fill(img, Region{10, 10, 40, 20}, cv::Scalar(0, 200, 0));
            (void)ctx;
        };
        w.det.tiles_at = [](double) { return 3; };
        w.stop_at = w.start + 4;
        w.run();
        EXPECT_EQ(w.typed().size(), 3u);
        EXPECT_EQ(w.rounds.size(), region ? 1u : 0u);
        EXPECT_EQ(w.det.learned.size(), region ? 1u : 0u);
        EXPECT_EQ(w.host.count_logs("✚ เรียนรู้ฟอนต์จากรอบที่ผ่าน (3 ตัวอักษร)"), region ? 1 : 0);
        if (region) {
            EXPECT_EQ(w.det.learned[0], (std::vector<std::string>{"A", "B", "C"}));
        }
    }
}

struct BadCase {
    const char* name;
    std::function<void(World&)> setup;
    const char* error;  // a piece of the error text
};

TEST(RunLoop, ErrorsEndTheRunWithOneClearMessageAndNoHeldKey) {
    const BadCase cases[] = {
        {"grabber fails mid-run",
         [](World& w) {
             w.det.tiles_at = [](double) { return 5; };
             w.on_time = [&w](double t) {
                 if (t > w.start + 1) w.screen.set_grab_failure("display gone");
             };
         },
         "display gone"},
        {"grabber cannot be opened", [](World& w) { w.screen.set_open_failure("no display"); }, "no display"},
        {"detector throws", [](World& w) { w.det.throw_on = "count"; }, "detector failed"},
        {"injector refuses the start key",
         [](World& w) {
             w.host.settings["hold_key"] = "nosuchkey";
             w.det.tiles_at = [](double) { return 5; };
         },
         "nosuchkey"},
        {"val_min is a text",
         [](World& w) {
             w.host.settings["val_min"] = "abc";
             w.det.tiles_at = [](double) { return 5; };
         },
         "val_min"},
        {"dry_run missing", [](World& w) { w.host.settings.erase("dry_run"); }, "dry_run"},
        {"no capture region", [](World& w) { w.host.region = core::fail("no monitor"); }, "no monitor"},
        {"an error in the middle of the start hold",
         [](World& w) {
             w.host.settings["do_hold"] = true;
             w.on_time = [&w](double) {
                 if (!w.keys.held().empty()) throw std::runtime_error("clock gone");
             };
         },
         "clock gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.setup(w);
        std::string err = w.run_error(60);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

TEST(RunLoop, StopDuringTheStartHoldReleasesTheKey) {
    World w;
    w.host.settings["do_hold"] = true;
    w.on_time = [&](double) {
        if (!w.keys.held().empty()) w.stop.request_stop();
    };
    w.run();
    auto ev = w.keys.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_TRUE(ev[0].down);
    EXPECT_FALSE(ev[1].down);
    EXPECT_NEAR(ev[1].time - ev[0].time, 0.02, 1e-9);
    EXPECT_EQ(w.det.count_of("count"), 0);
}

struct RangeCase {
    const char* key;
    core::Json value;
    const char* error;  // a piece of the error; null: the run goes ahead
};

TEST(RunLoop, SettingsOutsideTheirRangeOrAnUnknownStartKeyRefuseTheRunAtOnce) {
    const RangeCase cases[] = {
        {"loop_delay", 1e300, "'loop_delay' is out of range (0 to 5)"},
        {"loop_delay", 100000.0, "'loop_delay' is out of range (0 to 5)"},
        {"key_delay_max", 1e300, "'key_delay_max' is out of range (0 to 2)"},
        {"after_delay", -0.5, "'after_delay' is out of range (0 to 10)"},
        {"hold_duration", 10.5, "'hold_duration' is out of range (0 to 10)"},
        {"settle_secs", 1e9, "'settle_secs' is out of range (0 to 10)"},
        {"result_watch_secs", 61.0, "'result_watch_secs' is out of range (0 to 60)"},
        {"val_min", 256, "'val_min' is out of range (0 to 255): 256"},
        {"sat_max", -1, "'sat_max' is out of range (0 to 255)"},
        {"val_min", 18446744073709551615ULL, "'val_min' is out of range (0 to 255)"},
        {"val_min", 4000000000LL, "'val_min' is out of range (0 to 255)"},
        {"hold_key", "xyz", "'hold_key' is no key the key injector knows: \"xyz\""},
        {"hold_key", "ำ", "'hold_key' is no key"},
        {"hold_key", "e e", "'hold_key' is no key"},
        {"hold_key", "", "'hold_key' is no key"},
        // The bounds themselves run, and so does a switched-off idle recovery.
        {"loop_delay", 5.0, nullptr},
        {"val_min", 255, nullptr},
        {"sat_max", 0, nullptr},
        {"idle_retry_secs", -1.0, nullptr},
        {"hold_key", "F1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
        World w;
        w.host.settings["do_hold"] = true;
        w.host.settings[c.key] = c.value;
        w.stop_at = w.start + 1.0;
        std::string err = w.run_error(60);
        if (!c.error) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        // Refused before the first capture or key.
        EXPECT_TRUE(w.det.calls.empty());
        EXPECT_TRUE(w.keys.events().empty());
        EXPECT_TRUE(w.clock.sleeps.empty());
    }
}

TEST(RunLoop, EveryWaitOfARunEndsOnItsStop) {
    struct WaitCase {
        const char* name;
        std::function<void(World&)> setup;
    };
    const WaitCase cases[] = {
        {"typing, result watch, re-press and idle recovery",
         [](World& w) {
             w.host.settings["result_region"] = core::Json{{"left", 10}, {"top", 10}, {"width", 40}, {"height", 20}};
             w.det.tiles_at = [&w](double t) { return t < w.start + 3 ? 5 : 0; };
         }},
        {"a start hold that shows no row, Esc closes the menu",
         [](World& w) {
             w.host.live_close_menu = true;
             w.det.tiles_at = [](double) { return 0; };
         }},
        {"the pause menu open", [](World& w) { w.paint = [](cv::Mat& img, const auto&) { paint_pause_menu(img); }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.host.settings["do_hold"] = true;
        c.setup(w);
        w.stop_at = w.start + 8.0;
        w.run();
        ASSERT_FALSE(w.clock.tokens.empty());
        for (std::size_t i = 0; i < w.clock.tokens.size(); ++i)
            EXPECT_EQ(w.clock.tokens[i], &w.stop) << "sleep " << i << " of " << w.clock.sleeps[i] << " s";
    }
    // A stop in the middle of a long pass delay ends the wait, not just the next one.
    World w;
    w.host.settings["loop_delay"] = 5.0;
    w.det.tiles_at = [](double) { return 0; };
    w.host.settings["repress_start"] = false;
    w.stop_at = w.start + 1.0;
    w.run();
    EXPECT_LT(w.clock.now(), w.start + 5.0 + 1e-9);
}

}  // namespace
}  // namespace enginetest
