// Holding the start key, the pause-menu test and the row confirmation.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "world.h"

namespace enginetest {
namespace {

TEST(PauseMenu, StripOfAMonitor) {
    EXPECT_EQ(wave_engine::pause_menu_strip(platform::Monitor{0, 0, 1280, 720, true}), (Region{0, 108, 204, 503}));
    EXPECT_EQ(wave_engine::pause_menu_strip(platform::Monitor{1920, -100, 1920, 1080, false}),
              (Region{1920, 62, 307, 756}));
}

TEST(PauseMenu, MoreThanAQuarterRed) {
    struct Case {
        int red_rows;  // of 100
        cv::Scalar colour;
        bool menu;
    };
    const Case cases[] = {
        {25, {20, 20, 230}, false},   // exactly a quarter is no menu
        {26, {20, 20, 230}, true},
        {100, {60, 60, 120}, false},  // a dull red: too little saturation and value
        {100, {230, 20, 20}, false},  // blue
        {100, {60, 20, 230}, true},   // hue 174, above 170
        // Where the red meets the plates' orange (hue 6 to 9) only a bright
        // pixel is the menu's: dark orange wood is not.
        {100, {28, 56, 120}, false},   // hue 9, value 120: wood
        {100, {0, 38, 159}, false},    // hue 7, value 159
        {100, {0, 38, 160}, true},     // hue 7, value 160
        {100, {30, 90, 230}, true},    // hue 9, a bright red-orange panel
        {100, {25, 40, 110}, true},    // hue 5: a dark red stays red
    };
    for (const auto& c : cases) {
        cv::Mat f = cv::Mat::zeros(100, 10, CV_8UC3);
        f.rowRange(0, c.red_rows).setTo(c.colour);
        EXPECT_EQ(wave_engine::pause_menu_red(f), c.menu) << c.red_rows;
    }
    EXPECT_FALSE(wave_engine::pause_menu_red(cv::Mat()));
}

// The strip of the game monitor as the run engine grabbed it over a dark
// orange wooden floor (hue 9, value 80 to 140 on a third of its pixels): no
// menu, while a bright red panel laid over the same floor is one.
TEST(PauseMenu, DarkOrangeWoodIsNoMenu) {
    const char* src = std::getenv("TARNWICK_SOURCE_DIR");
    const cv::Mat wood = cv::imread(
        (std::filesystem::path(src ? src : ".") / "tests" / "data" / "pause_menu" / "wood-orange-strip.png").string());
    ASSERT_FALSE(wood.empty());
    EXPECT_FALSE(wave_engine::pause_menu_red(wood));
    for (const cv::Scalar& panel : {cv::Scalar(20, 20, 230), cv::Scalar(30, 90, 230), cv::Scalar(40, 40, 150)}) {
        cv::Mat menu = wood.clone();
        menu(cv::Rect(0, 0, menu.cols * 3 / 4, menu.rows)).setTo(panel);
        for (int y = 20; y < menu.rows; y += 40)
            cv::putText(menu, "MAP", cv::Point(10, y), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(240, 240, 240), 2);
        EXPECT_TRUE(wave_engine::pause_menu_red(menu)) << panel;
    }
}

TEST(PauseMenu, GameMonitorFallsBackToTheFirst) {
    for (auto [idx, menu] : std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, false}, {5, true}, {-1, true}}) {
        SCOPED_TRACE(idx);
        World w;
        w.screen.set_monitors({platform::Monitor{0, 0, 640, 360, true}, platform::Monitor{640, 0, 640, 360, false}});
        w.paint = [](cv::Mat& img, const platform::fake::FrameContext&) { paint_pause_menu(img); };
        w.host.monitor = idx;
        auto run = w.make_run();
        EXPECT_EQ(run->_pause_menu_open(), menu);
    }
    World w;
    w.screen.set_monitor_failure("gone");
    auto run = w.make_run();
    EXPECT_FALSE(run->_pause_menu_open());
}

TEST(StartHold, HoldLineKeyAndItsLength) {
    struct Case {
        double duration;
        const char* line;
        double held;
    };
    const Case cases[] = {{0.8, "กดค้าง 'e' 0.8s ...", 0.8}, {1.0, "กดค้าง 'e' 1.0s ...", 1.0}, {0.0, "กดค้าง 'e' 0.0s ...", 0.0}};
    for (const auto& c : cases) {
        World w;
        w.host.settings["hold_duration"] = c.duration;
        auto run = w.make_run();
        run->_hold_start_key();
        EXPECT_TRUE(w.host.has_log(c.line));
        auto ev = w.keys.events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_NEAR(ev[1].time - ev[0].time, c.held, 0.02 + 1e-9);
        EXPECT_GE(ev[1].time - ev[0].time, c.held - 1e-9);
    }
}

TEST(StartHold, DryRunHoldsWithoutKeysOrCaptures) {
    World w;
    w.host.settings["dry_run"] = true;
    auto run = w.make_run();
    double t = w.clock.now();
    EXPECT_TRUE(run->_hold_and_confirm(Region{100, 200, 400, 100}));
    EXPECT_TRUE(w.keys.events().empty());
    EXPECT_TRUE(w.screen.grabbed().empty());
    EXPECT_GE(w.clock.now() - t, 0.8 - 1e-9);
    EXPECT_TRUE(w.host.has_log("กดค้าง 'e' 0.8s ..."));
}

TEST(StartHold, StopAlreadySetOrDuringTheHold) {
    {
        World w;
        w.stop.request_stop();
        auto run = w.make_run();
        EXPECT_FALSE(run->_hold_and_confirm(Region{100, 200, 400, 100}));
        EXPECT_TRUE(w.host.logs().empty());
        EXPECT_TRUE(w.keys.events().empty());
        EXPECT_TRUE(w.screen.grabbed().empty());
    }
    for (bool dry : {false, true}) {
        World w;
        w.host.settings["dry_run"] = dry;
        double t0 = w.clock.now();
        w.on_time = [&](double t) {
            if (t - t0 >= 0.3) w.stop.request_stop();
        };
        auto run = w.make_run();
        EXPECT_EQ(run->_hold_and_confirm(Region{100, 200, 400, 100}), dry);
        EXPECT_NEAR(w.clock.now() - t0, 0.3, 0.02 + 1e-9);
        EXPECT_TRUE(w.keys.held().empty());
        // Outside a dry run the pause-menu test is the only capture.
        EXPECT_EQ(w.screen.grabbed().size(), dry ? 0u : 1u);
    }
}

TEST(StartHold, ThreeBoxesConfirmTwoNever) {
    {
        World w;
        w.det.counts = {0, 0, 2, 3};
        auto run = w.make_run();
        EXPECT_TRUE(run->_hold_and_confirm(Region{100, 200, 400, 100}));
        EXPECT_EQ(w.det.count_of("count"), 4);
        EXPECT_EQ(w.downs("e").size(), 1u);
    }
    World w;
    w.det.tiles_at = [](double) { return 2; };
    w.stop_at = w.start + 9.0;
    auto run = w.make_run();
    EXPECT_FALSE(run->_hold_and_confirm(Region{100, 200, 400, 100}));
    // Each attempt: hold 0.8 s, a 2.5 s window, then the next hold at once.
    auto holds = w.downs("e");
    ASSERT_EQ(holds.size(), 3u);
    EXPECT_NEAR(holds[1].time - holds[0].time, 3.3, 0.11);
    EXPECT_EQ(w.host.count_logs("กด E แล้ว 2.5 วิยังไม่เจอ minigame — กด E ใหม่ (เซฟภาพ debug/esc_"), 2);
    EXPECT_TRUE(w.downs("esc").empty());
}

TEST(StartHold, OnlyARowOnPlatesConfirms) {
    // Three boxes from the first capture, but light letters without plates
    // (a title fading in ahead of the row) until 1.0 s into the window.
    World w;
    w.det.tiles_at = [](double) { return 4; };
    double plates_from = w.start + 0.8 + 1.0;
    w.det.plated = [&](double t) { return t >= plates_from; };
    auto run = w.make_run();
    EXPECT_TRUE(run->_hold_and_confirm(Region{100, 200, 400, 100}));
    ASSERT_GE(w.det.count_of("count"), 2);
    EXPECT_GE(w.det.calls.back().time, plates_from);
    EXPECT_LT(w.det.calls.back().time, plates_from + 0.11);
    EXPECT_EQ(w.downs("e").size(), 1u);
}

TEST(StartHold, MissWithCloseMenuPressesEscAndWaits) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close);
        World w;
        w.host.settings["hold_key"] = "f";
        w.host.live_close_menu = close;
        w.det.tiles_at = [](double) { return 0; };
        w.on_time = [&](double) {
            if (w.downs("f").size() >= 2) w.stop.request_stop();
        };
        auto run = w.make_run();
        EXPECT_FALSE(run->_hold_and_confirm(Region{100, 200, 400, 100}));
        auto logs = w.host.logs();
        std::string miss = close ? "กด F แล้ว 2.5 วิยังไม่เจอ minigame — น่าจะมีเมนูเกมเปิดค้าง (I/P/L/M) กด Esc ปิดเมนู "
                                   "รอ 2 วิ แล้วเริ่มใหม่ (เซฟภาพ debug/esc_"
                                 : "กด F แล้ว 2.5 วิยังไม่เจอ minigame — กด E ใหม่ (เซฟภาพ debug/esc_";
        EXPECT_EQ(w.host.count_logs(miss), 1);
        auto esc = w.downs("esc");
        ASSERT_EQ(esc.size(), close ? 1u : 0u);
        auto f = w.downs("f");
        ASSERT_EQ(f.size(), 2u);
        if (close) {
            // Esc is held 0.05 s, then 2.0 s pass before the next hold.
            EXPECT_NEAR(f[1].time - esc[0].time, 2.05, 1e-9);
            EXPECT_EQ(w.layout.calls().size(), 1u);
        }
    }
}

TEST(StartHold, OpenPauseMenuGetsEscEveryOneAndAHalfSecondsAndNoHold) {
    World w;
    w.paint = [](cv::Mat& img, const platform::fake::FrameContext&) { paint_pause_menu(img); };
    w.stop_at = w.start + 5.0;
    auto run = w.make_run();
    EXPECT_FALSE(run->_hold_and_confirm(Region{100, 200, 400, 100}));
    EXPECT_TRUE(w.downs("e").empty());
    auto esc = w.downs("esc");
    ASSERT_GE(esc.size(), 3u);
    EXPECT_NEAR(esc[1].time - esc[0].time, 1.55, 1e-9);
    EXPECT_EQ(w.host.count_logs("เจอเมนูเกม (แผงแดงซ้ายจอ) — กด Esc ปิดก่อนเริ่ม"), static_cast<int>(esc.size()));
}

}  // namespace
}  // namespace enginetest
