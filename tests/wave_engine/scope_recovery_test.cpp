// Narrowing the capture to the row, and the recovery checks of a pass: edge
// widening, the pause menu before a read and idle recovery.

#include <gtest/gtest.h>

#include "../detection/fixtures.h"
#include "detection/detect.h"
#include "world.h"

namespace enginetest {
namespace {

TEST(RowScope, FoundRowIsShiftedByTheWideCorner) {
    World w;
    w.host.region = Region{100, 700, 1000, 300};
    w.screen.set_monitors({platform::Monitor{0, 0, 1920, 1080, true}});
    w.screen_size = cv::Size(1920, 1080);
    w.det.locate = [](double) { return std::optional<Box>(Box{200, 61, 400, 115}); };
    auto run = w.make_run();
    Region active{1, 2, 3, 4};
    EXPECT_EQ(run->_rescope(Region{100, 700, 1000, 300}, active), (Region{300, 761, 400, 115}));
    EXPECT_EQ(w.host.logs(), std::vector<std::string>{"พบมินิเกม — ปรับพื้นที่จับภาพเป็น 400x115 @ (300,761)"});
}

TEST(RowScope, TriesWaitsAndStops) {
    struct Case {
        const char* name;
        int found_at;  // capture index that finds the row, -1 never
        int tries;
        double wait;
        bool stopped;
        int grabs;
        double slept;
    };
    const Case cases[] = {
        {"found at once", 0, 8, 0.2, false, 1, 0.0},
        {"found at the last try: no final sleep", 7, 8, 0.2, false, 8, 1.4},
        {"never found: a sleep after every miss", -1, 8, 0.2, false, 8, 1.6},
        {"two tries 0.1 s apart", -1, 2, 0.1, false, 2, 0.2},
        {"no tries", -1, 0, 0.2, false, 0, 0.0},
        {"stop already set", 0, 8, 0.2, true, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        if (c.stopped) w.stop.request_stop();
        int found_at = c.found_at;
        w.det.locate = [&w, found_at](double) {
            return w.det.count_of("locate") - 1 == found_at ? std::optional<Box>(Box{1, 1, 50, 20})
                                                            : std::optional<Box>();
        };
        auto run = w.make_run();
        double t = w.clock.now();
        auto r = run->_locate_scope(Region{100, 200, 400, 100}, c.tries, c.wait);
        EXPECT_EQ(r.has_value(), c.found_at >= 0 && !c.stopped);
        EXPECT_EQ(static_cast<int>(w.screen.grabbed().size()), c.grabs);
        EXPECT_NEAR(w.clock.now() - t, c.slept, 1e-9);
    }
    // _rescope keeps the region it was given, silently, when the row is not found.
    World w;
    w.stop.request_stop();
    auto run = w.make_run();
    EXPECT_EQ(run->_rescope(Region{100, 200, 400, 100}, Region{5, 6, 7, 8}), (Region{5, 6, 7, 8}));
    EXPECT_TRUE(w.host.logs().empty());
}

TEST(EdgeWidening, BandFromTheMedianWidth) {
    auto boxes = [](std::vector<int> widths) {
        Row r;
        for (std::size_t i = 0; i < widths.size(); ++i) r.push_back(Box{static_cast<int>(i) * 50, 0, widths[i], 20});
        return r;
    };
    EXPECT_EQ(wave_engine::edge_band(boxes({10, 10, 10})), 6);
    EXPECT_EQ(wave_engine::edge_band(boxes({30, 30, 30})), 15);
    EXPECT_EQ(wave_engine::edge_band(boxes({25, 25, 25})), 12);
    EXPECT_EQ(wave_engine::edge_band(boxes({20, 30, 40, 50})), 17);  // median 35
}

// A run whose row sits at x0 in a 300 px wide narrow region (start-up locates
// {50, 10, 300, 80} in the wide region at (100, 200)).
struct EdgeRun {
    explicit EdgeRun(int x0, double secs, std::optional<Box> later = std::nullopt) {
        w.host.settings["repress_start"] = false;
        w.det.tiles_at = [](double) { return 4; };
        // Never readable, so the row stays in view pass after pass.
        w.det.fast = [](int, int) { return std::vector<Letter>{}; };
        w.det.boxes = [x0](int n) {
            Row r;
            for (int i = 0; i < n; ++i) r.push_back(Box{x0 + 40 * i, 20, 30, 40});
            return r;
        };
        w.det.locate = [this, later](double) {
            if (w.det.count_of("locate") > 1 && later) return later;
            return std::optional<Box>(Box{50, 10, 300, 80});
        };
        w.stop_at = w.start + secs;
        w.run();
    }
    // Less the start-up search and the row's own look before its first read.
    int searches() const { return w.det.count_of("locate") - 2; }
    World w;
};

TEST(EdgeWidening, SearchWhenTheRowTouchesTheEdgeAtMostOncePerSecond) {
    EXPECT_EQ(EdgeRun(15, 0.5).searches(), 1);  // exactly the band: searched, once in 0.5 s
    EXPECT_EQ(EdgeRun(16, 0.5).searches(), 0);  // one pixel further in: not
    // Right end within the band: 300 - 15 = 285 ≤ x0 + 150.
    EXPECT_EQ(EdgeRun(135, 0.5).searches(), 1);
    EXPECT_EQ(EdgeRun(134, 0.5).searches(), 0);
    // Searches stay at least 1.0 s apart.
    EXPECT_EQ(EdgeRun(15, 3.0).searches(), 3);
}

TEST(EdgeWidening, ARowAtTheTopOrBottomEdgeAdoptsATallerRegion) {
    // Rows at heights 4 and 36 (of 40 px) in the 80 px high region: within
    // the 15 px band of the top or the bottom edge.
    for (int y : {4, 36}) {
        SCOPED_TRACE(y);
        World w;
        w.host.settings["repress_start"] = false;
        w.det.tiles_at = [](double) { return 4; };
        w.det.fast = [](int, int) { return std::vector<Letter>{}; };
        w.det.boxes = [y](int n) {
            Row r;
            for (int i = 0; i < n; ++i) r.push_back(Box{100 + 40 * i, y, 30, 40});
            return r;
        };
        w.det.locate = [&](double) {
            return std::optional<Box>(w.det.count_of("locate") > 1 ? Box{50, 0, 300, 120} : Box{50, 10, 300, 80});
        };
        w.stop_at = w.start + 0.4;
        w.run();
        EXPECT_EQ(w.host.count_logs("แถวชิดขอบกรอบ (tile เพิ่ม) — ขยายกรอบจับภาพ"), 1);
        EXPECT_EQ(w.host.overlays.back(), (Region{150, 200, 300, 120}));
    }
}

TEST(EdgeWidening, OnlyAWiderOrFurtherLeftRegionIsAdopted) {
    struct Case {
        Box found;
        bool adopted;
    };
    const Case cases[] = {
        {Box{40, 10, 300, 80}, true},    // further left
        {Box{50, 10, 360, 80}, true},    // wider
        {Box{80, 10, 200, 80}, false},   // narrower and further right
        {Box{50, 10, 300, 80}, false},   // the same
    };
    for (const auto& c : cases) {
        EdgeRun r(10, 0.4, c.found);
        EXPECT_EQ(r.w.host.count_logs("แถวชิดขอบกรอบ (tile เพิ่ม) — ขยายกรอบจับภาพ"), c.adopted ? 1 : 0);
        ASSERT_FALSE(r.w.host.overlays.empty());
        Region expect = c.adopted ? Region{100 + c.found.x, 200 + c.found.y, c.found.width, c.found.height}
                                  : Region{150, 210, 300, 80};
        EXPECT_EQ(r.w.host.overlays.back(), expect);
        EXPECT_EQ(r.w.host.overlays.size(), c.adopted ? 2u : 1u);
    }
}

TEST(PauseMenuBeforeRead, EscThenTheRowMustBeCountedAgain) {
    World w;
    w.host.settings["repress_start"] = false;
    w.host.settings["settle_secs"] = 0.0;
    w.det.tiles_at = [](double) { return 4; };
    // The menu is open on the first test only.
    w.paint = [&](cv::Mat& img, const platform::fake::FrameContext&) {
        if (w.downs("esc").empty()) paint_pause_menu(img);
    };
    w.stop_at = w.start + 3.0;
    w.run();
    EXPECT_EQ(w.host.count_logs("เจอเมนูเกม (แผงแดงซ้ายจอ) — กด Esc ปิด ไม่กดตัวอักษร"), 1);
    auto esc = w.downs("esc");
    ASSERT_EQ(esc.size(), 1u);
    auto letters = w.letter_downs();
    ASSERT_EQ(letters.size(), 4u);
    // Esc, its 0.05 s, the 1.5 s wait, then two passes (one loop_delay) before the read.
    const auto& calls = w.det.calls;
    std::size_t first_fast = 0;
    while (calls[first_fast].kind != "fast") ++first_fast;
    EXPECT_NEAR(calls[first_fast].time - esc[0].time, 1.55 + 0.05, 1e-9);
    EXPECT_EQ(w.layout.calls().size(), 2u);  // the Esc and the row
}

// Idle recovery: a row typed, then nothing in view.
struct IdleRun {
    explicit IdleRun(std::function<void(World&)> setup, double secs = 6.0) {
        w.det.tiles_at = [this](double) { return w.typed().size() < 3 ? 3 : 0; };
        w.det.locate = [this](double) {
            // Start-up finds the row; later searches as the test says.
            if (w.det.count_of("locate") == 1) return std::optional<Box>(Box{50, 10, 300, 80});
            return later(w.clock.now());
        };
        setup(w);
        w.stop_at = w.start + secs;
        w.run();
    }
    std::function<std::optional<Box>(double)> later = [](double) { return std::optional<Box>(); };
    World w;
    // The end of the re-press hold after the typed row.
    double repress_end() const {
        for (const auto& e : w.keys.events())
            if (e.key == "e" && !e.down) return e.time;
        return -1;
    }
};

TEST(IdleRecovery, PauseMenuComesFirst) {
    {
        IdleRun r([](World& w) {
            w.paint = [&w](cv::Mat& img, const platform::fake::FrameContext&) {
                if (w.typed().size() >= 3) paint_pause_menu(img);
            };
        }, 4.0);
        EXPECT_GE(r.w.host.count_logs("เจอเมนูเกม (แผงแดงซ้ายจอ) — กด Esc ปิด"), 1);
        EXPECT_EQ(r.w.host.count_logs("คลื่นหาย"), 0);
        EXPECT_GE(r.w.host.count_logs("(เซฟกรอบแคบตอนคลื่นหาย debug/idle_"), 1);
        ASSERT_FALSE(r.w.downs("esc").empty());
        EXPECT_GE(r.w.downs("esc")[0].time - r.repress_end(), 1.5);
        EXPECT_EQ(r.w.downs("e").size(), 1u);  // the re-press only
    }
}

TEST(IdleRecovery, RowFoundElsewhereIsAdoptedWithoutAKey) {
    World w;
    w.det.tiles_at = [&](double) { return w.typed().size() < 3 ? 3 : 0; };
    w.det.locate = [&](double) {
        if (w.det.count_of("locate") == 1) return std::optional<Box>(Box{50, 10, 300, 80});
        return std::optional<Box>(Box{10, 5, 100, 40});  // smaller, elsewhere
    };
    w.stop_at = w.start + 5.0;
    w.run();
    EXPECT_EQ(w.host.count_logs("คลื่นหายจากกรอบแคบ แต่มินิเกมยังอยู่ — ปรับกรอบใหม่ ไม่กด E"), 1);
    EXPECT_EQ(w.host.overlays.back(), (Region{110, 205, 100, 40}));
    EXPECT_EQ(w.downs("e").size(), 1u);
}

TEST(RowScope, ACaptureNarrowedOntoLettersWithoutPlatesIsDroppedAtTheNextPass) {
    // The start-up search narrowed onto a title line: its letters count as a
    // row but stand on no plates; the row itself lies elsewhere.
    World w;
    w.host.settings["do_hold"] = false;
    w.det.tiles_at = [](double) { return 4; };
    const Region title{150, 210, 300, 80};
    w.det.plated = [&](double) { return w.host.overlays.empty() || w.host.overlays.back() != title; };
    w.det.locate = [&](double) {
        if (w.det.count_of("locate") == 1) return std::optional<Box>(Box{50, 10, 300, 80});
        return std::optional<Box>(Box{40, 50, 320, 45});
    };
    w.stop_at = w.start + 4.0;
    w.run();
    EXPECT_EQ(w.host.count_logs("กรอบจับภาพไม่มีแถวตัวอักษรบนป้าย — ทิ้งกรอบเดิม ปรับกรอบใหม่"), 1);
    ASSERT_GE(w.host.overlays.size(), 2u);
    EXPECT_EQ(w.host.overlays[0], title);
    EXPECT_EQ(w.host.overlays[1], (Region{140, 250, 320, 45}));
    // Searched again at the first pass; nothing was read from the title.
    EXPECT_EQ(w.det.calls[1].kind, "count");
    EXPECT_EQ(w.det.calls[2].kind, "locate");
    EXPECT_FALSE(w.typed().empty());
    for (const auto& c : w.det.calls)
        if (c.kind == "fast") {
            EXPECT_GT(c.time, w.det.calls[2].time);
        }
}

TEST(RowScope, TheProgramNarrowsOnlyOntoARowOnPlates) {
    // Light letters the cascade takes for a row (a title on grass, white bars
    // on green) give no capture region; a row of tiles gives the cascade's.
    auto& d = wave_engine::default_row_detector();
    for (const cv::Mat& f : {fixtures::title_on_grass(), fixtures::colour_frame()}) {
        EXPECT_TRUE(detection::locate_row_bbox(f, 150, 90).has_value());
        EXPECT_FALSE(d.locate_row_bbox(f, 150, 90).has_value());
    }
    const cv::Mat row = fixtures::glyph_frame(fixtures::Highlight::left);
    ASSERT_TRUE(d.locate_row_bbox(row, 150, 90).has_value());
    EXPECT_EQ(d.locate_row_bbox(row, 150, 90), detection::locate_row_bbox(row, 150, 90));
}

TEST(RowScope, ARowFoundAnewAfterADroppedCaptureGetsItsOwnBudget) {
    // The first row becomes readable only 6 s after it is first seen; after
    // its re-press the narrowed capture shows letters without plates and is
    // dropped. The next row counts its budget from its own first sight, so
    // its keys are not squeezed to the shortest gap.
    World w;
    w.det.tiles_at = [](double) { return 4; };
    w.det.boxes = [](int n) {  // clear of the region's edges
        Row r;
        for (int i = 0; i < n; ++i) r.push_back(Box{100 + 40 * i, 20, 30, 40});
        return r;
    };
    const double t0 = w.start;
    w.det.fast = [&](int, int n) { return w.clock.now() - t0 >= 6.0 ? letters_of(n) : std::vector<Letter>{}; };
    const Region first{150, 210, 300, 80};
    w.det.plated = [&](double) { return w.downs("e").empty() || w.host.overlays.back() != first; };
    w.det.locate = [&](double) {
        // The start-up search and the first row's own look find the first region.
        return std::optional<Box>(w.det.count_of("locate") <= 2 ? Box{50, 10, 300, 80} : Box{40, 50, 320, 45});
    };
    w.stop_at = w.start + 11.0;
    w.run();
    EXPECT_EQ(w.host.count_logs("กรอบจับภาพไม่มีแถวตัวอักษรบนป้าย — ทิ้งกรอบเดิม ปรับกรอบใหม่"), 1);
    auto downs = w.letter_downs();
    ASSERT_GE(downs.size(), 8u);
    auto ups = w.keys.events();
    int squeezed = 0;
    for (std::size_t i = 5; i < 8; ++i) {
        double up = 0;
        for (const auto& e : ups)
            if (!e.down && e.time <= downs[i].time && e.key != "e") up = e.time;
        squeezed += std::abs(downs[i].time - up - 0.048) < 1e-9;
    }
    EXPECT_LT(squeezed, 3);
}

TEST(RowScope, ANewRowIsLocatedOnceBeforeItsReadAndWidensACaptureTooSmall) {
    struct Case {
        Box found;  // what the look before the first read finds
        bool widened;
    };
    const Case cases[] = {
        {Box{20, 10, 400, 80}, true},   // a longer row
        {Box{50, 0, 300, 100}, true},   // larger tiles
        {Box{60, 20, 200, 50}, false},  // inside the capture
    };
    for (const Case& c : cases) {
        World w;
        w.host.settings["repress_start"] = false;
        w.det.tiles_at = [](double) { return 4; };
        w.det.boxes = [](int n) {
            Row r;
            for (int i = 0; i < n; ++i) r.push_back(Box{100 + 40 * i, 20, 30, 40});
            return r;
        };
        w.det.locate = [&](double) {
            return std::optional<Box>(w.det.count_of("locate") == 1 ? Box{50, 10, 300, 80} : c.found);
        };
        w.stop_at = w.start + 1.5;
        w.run();
        EXPECT_EQ(w.host.count_logs("แถวใหม่เกินกรอบจับภาพ — ขยายกรอบ"), c.widened ? 1 : 0);
        EXPECT_EQ(w.det.count_of("locate"), 2);
        const Region want = c.widened ? Region{100 + c.found.x, 200 + c.found.y, c.found.width, c.found.height}
                                      : Region{150, 210, 300, 80};
        EXPECT_EQ(w.host.overlays.back(), want);
        // The row is read once, after the look, in the capture that holds it.
        ASSERT_EQ(w.typed().size(), 4u);
        double looked = 0;
        for (const auto& call : w.det.calls)
            if (call.kind == "locate") looked = call.time;
        EXPECT_GT(w.letter_downs().front().time, looked);
        EXPECT_EQ(w.screen.grabbed().back(), want);
    }
}

TEST(RowScope, LettersWithoutPlatesAreNoRowAndAreNeverTyped) {
    // A capture that is not narrowed, or a search that finds nothing better:
    // the passes count no row, nothing is read or typed.
    for (bool narrowed : {true, false}) {
        SCOPED_TRACE(narrowed);
        World w;
        w.host.settings["idle_retry_secs"] = 0;
        w.host.settings["do_hold"] = false;
        w.det.tiles_at = [](double) { return 4; };
        w.det.plated = [](double) { return false; };
        if (!narrowed) w.det.locate = [](double) { return std::optional<Box>(); };
        w.stop_at = w.start + 3.0;
        w.run();
        EXPECT_TRUE(w.typed().empty());
        EXPECT_EQ(w.det.count_of("fast"), 0);
        // One search a second at most while narrowed; none on the whole region.
        int searches = w.det.count_of("locate") - (narrowed ? 1 : 8);
        EXPECT_EQ(searches, narrowed ? 3 : 0);
    }
}

TEST(IdleRecovery, NothingFoundHoldsTheStartKeyEvenWithoutDoHold) {
    World w;
    w.det.tiles_at = [&](double) { return w.typed().size() < 3 ? 3 : 0; };
    w.det.locate = [&](double) {
        if (w.det.count_of("locate") == 1) return std::optional<Box>(Box{50, 10, 300, 80});
        return std::optional<Box>();
    };
    w.stop_at = w.start + 12.0;
    w.run();
    ASSERT_GE(w.host.count_logs("คลื่นหายไปนาน — กด E เริ่มใหม่ (กู้จากเฟล)"), 1);
    auto holds = w.downs("e");
    ASSERT_GE(holds.size(), 2u);  // the re-press, then idle recovery's hold
    // The first idle action comes 1.5 s or more after the re-press ended, at an empty pass.
    double repress_end = 0;
    for (const auto& e : w.keys.events())
        if (e.key == "e" && !e.down) {
            repress_end = e.time;
            break;
        }
    auto logs = w.host.logs();
    EXPECT_GE(holds[1].time - repress_end, 1.5 + 0.2);  // plus the two fruitless searches
    EXPECT_LT(holds[1].time - repress_end, 1.5 + 0.2 + 0.1);
}

TEST(IdleRecovery, ActsAtMostOncePerIdlePeriod) {
    World w;
    w.det.tiles_at = [&](double) { return w.typed().size() < 3 ? 3 : 0; };
    w.det.locate = [&](double) {
        if (w.det.count_of("locate") == 1) return std::optional<Box>(Box{50, 10, 300, 80});
        return std::optional<Box>(Box{50, 10, 300, 80});
    };
    w.stop_at = w.start + 10.0;
    w.run();
    // Each adoption resets last_wave and last_retry: the next one waits the
    // whole period. (The first two searches are the start-up's and the row's
    // own look before its read.)
    std::vector<double> times;
    for (const auto& c : w.det.calls)
        if (c.kind == "locate") times.push_back(c.time);
    ASSERT_GE(times.size(), 5u);
    for (std::size_t i = 3; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1.5 - 1e-9);
}

TEST(IdleRecovery, OffWithoutRepressOrPeriodAndInDryRuns) {
    const std::vector<std::pair<const char*, std::function<void(World&)>>> cases = {
        {"idle_retry_secs 0", [](World& w) { w.host.settings["idle_retry_secs"] = 0; }},
        {"repress_start off", [](World& w) { w.host.settings["repress_start"] = false; }},
        {"dry run", [](World& w) { w.host.settings["dry_run"] = true; }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        World w;
        setup(w);
        w.det.tiles_at = [](double) { return 0; };
        w.stop_at = w.start + 6.0;
        w.run();
        EXPECT_EQ(w.det.count_of("locate"), 1);
        EXPECT_EQ(w.host.count_logs("คลื่นหาย"), 0);
        EXPECT_TRUE(w.keys.events().empty());
    }
}

}  // namespace
}  // namespace enginetest
