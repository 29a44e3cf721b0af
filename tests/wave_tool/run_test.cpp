// Start and stop of the run worker with a scripted engine, and the scan frame.

#include <condition_variable>

#include "evaluation/simulator.h"
#include "tab_fixture.h"

// Last: the X headers define macros that clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

using tabtest::TabTest;
using J = core::Json;

// A gate the scripted engine waits at, as a worker waits on a dialog.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
};

// Whether the top-level window that holds the Tk window takes no pointer input.
bool passes_pointer(const std::string& path) {
    Window w = std::strtoul(tk::call({"winfo", "id", path}).str().c_str(), nullptr, 0);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    while (XQueryTree(d, w, &root, &parent, &kids, &n) && parent != root) {
        if (kids) XFree(kids);
        w = parent;
    }
    if (kids) XFree(kids);
    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
    if (r) XFree(r);
    XCloseDisplay(d);
    return count == 0;
}

TEST_F(TabTest, ToggleStartsAndStops) {
    build();
    const auto& w = tab->widgets();
    tab->stop();  // idle: restyles, logs nothing
    tk::update();
    EXPECT_TRUE(host->log_lines().empty());

    tab->toggle();
    EXPECT_TRUE(tab->is_running());
    EXPECT_EQ(host->claims, 1);
    EXPECT_EQ(host->saves, 1);  // the fields were collected first
    EXPECT_EQ(cget(w.status_lbl, "-text"), "สถานะ: กำลังทำงาน");
    EXPECT_EQ(cget(w.status_lbl, "-foreground"), shell::color("accent"));
    EXPECT_EQ(cget(w.start_btn, "-text"), "■  หยุดการทำงาน   ·   F5");
    EXPECT_EQ(cget(w.start_btn, "-background"), "#ef7f88");
    EXPECT_EQ(cget(w.start_btn, "-activebackground"), "#f39aa1");
    EXPECT_TRUE(pump_until([&] { return engine_runs == 1; }));
    auto token = tab->run_token();

    tab->toggle();
    EXPECT_FALSE(tab->is_running());
    EXPECT_TRUE(token->stop_requested());
    EXPECT_EQ(cget(w.status_lbl, "-text"), "●  พร้อมเริ่ม — หยุดอยู่");
    EXPECT_EQ(cget(w.start_btn, "-background"), "#53d6bd");
    EXPECT_EQ(tab_lines(), (std::vector<std::string>{"เริ่มทำงาน", "หยุดแล้ว"}));
}

TEST_F(TabTest, WorkersOfEndedRunsAreNotHeldOn) {
    std::atomic<int> started{0}, ended{0};
    wave_tool::VeskToolEnv env;
    env.engine = [&](wave_tool::VeskTool&, core::StopToken& stop) {
        ++started;
        while (!stop.stop_requested()) stop.wait_for(0.01);
        ++ended;
    };
    build(J::object(), tabtest::two_monitors(), std::move(env));
    for (int i = 1; i <= 6; ++i) {
        tab->toggle();
        ASSERT_TRUE(pump_until([&] { return started == i; }));
        tab->toggle();
        ASSERT_TRUE(pump_until([&] { return ended == i; }));
    }
    // A new start joins the threads of the runs that have returned.
    tab->toggle();
    ASSERT_TRUE(pump_until([&] { return started == 7; }));
    EXPECT_LE(tab->held_workers(), 2u);
    tab->stop();
}

TEST_F(TabTest, ABadFieldStopsTheStart) {
    build();
    tk::set_var(tab->adv_var("loop_delay"), "abc");
    tab->toggle();
    EXPECT_FALSE(tab->is_running());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(host->claims, 0);
    EXPECT_TRUE(host->log_lines().empty());
}

TEST_F(TabTest, NoStartWhileTheBenchmarkWindowIsOpen) {
    wave_tool::VeskToolEnv env;
    env.bench_ok = [] { return true; };
    env.make_simulator = [](const std::string&) { return std::unique_ptr<evaluation::WaveSimulator>(); };
    build(J::object(), tabtest::two_monitors(), std::move(env));
    tab->toggle_benchmark();
    ASSERT_TRUE(tab->bench_open());
    tab->toggle();
    EXPECT_FALSE(tab->is_running());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, wave_tool::BoxKind::info);
    EXPECT_EQ(boxes[0].title, "Benchmark กำลังทำงาน");
    EXPECT_EQ(boxes[0].text, "ปิด Benchmark ก่อนเริ่ม auto-press");
    // A window that went by itself counts as closed.
    call({"destroy", tab->bench_win()});
    tab->toggle();
    EXPECT_TRUE(tab->is_running());
    tab->stop();
}

TEST_F(TabTest, AWorkerThatThrowsReturnsTheTabToItsStoppedLook) {
    wave_tool::VeskToolEnv env;
    env.engine = [](wave_tool::VeskTool& t, core::StopToken&) {
        t.show_overlay(platform::Region{10, 10, 100, 50});
        throw std::runtime_error("grabber lost");
    };
    build(J{{"show_mask", true}}, tabtest::two_monitors(), std::move(env));
    tab->toggle();
    EXPECT_TRUE(pump_until([&] { return !tab->is_running(); }));
    tk::update();
    EXPECT_EQ(cget(tab->widgets().status_lbl, "-text"), "●  พร้อมเริ่ม — หยุดอยู่");
    EXPECT_EQ(cget(tab->widgets().start_btn, "-text"), "▶  เริ่มนั่งสมาธิ   ·   F5");
    EXPECT_TRUE(tab->overlay().empty());
    EXPECT_EQ(tab_lines(), (std::vector<std::string>{"เริ่มทำงาน", "ตัวทำงานหยุดเพราะข้อผิดพลาด: grabber lost"}));
    // The next toggle starts again.
    tab->toggle();
    EXPECT_TRUE(tab->is_running());
}

TEST_F(TabTest, AWorkerReleasedLateNeverTypesBesideANewRun) {
    Gate gate;
    std::atomic<int> calls{0}, typed_by_first{0}, typed_by_second{0};
    wave_tool::VeskToolEnv env;
    env.engine = [&](wave_tool::VeskTool&, core::StopToken& stop) {
        int me = ++calls;
        if (me == 1) gate.wait();  // blocked as on a teaching dialog; a stop does not release it
        while (!stop.stop_requested()) {
            ++(me == 1 ? typed_by_first : typed_by_second);
            stop.wait_for(0.005);
        }
    };
    build(J::object(), tabtest::two_monitors(), std::move(env));
    tab->toggle();
    ASSERT_TRUE(pump_until([&] { return calls == 1; }));
    auto first = tab->run_token();
    tab->toggle();
    tab->toggle();
    ASSERT_TRUE(pump_until([&] { return typed_by_second > 0; }));
    EXPECT_NE(tab->run_token(), first);
    EXPECT_TRUE(first->stop_requested());
    gate.release();
    tk::pump(100);
    EXPECT_EQ(typed_by_first, 0);
    EXPECT_TRUE(tab->is_running());  // the first worker's end leaves the new run's look alone
    EXPECT_EQ(cget(tab->widgets().status_lbl, "-text"), "สถานะ: กำลังทำงาน");
    tab->stop();
}

TEST_F(TabTest, LinesOfAStoppedRunAreDroppedButItsErrorIsSaid) {
    std::atomic<int> calls{0}, returned{0};
    wave_tool::VeskToolEnv env;
    env.engine = [&](wave_tool::VeskTool& t, core::StopToken& stop) {
        int me = ++calls;
        t.log("กดค้าง 'e' 0.8s ...");
        // A start hold cut short by the stop, then the line after it, as a
        // dry run logs it once the hold has ended.
        while (!stop.stop_requested()) stop.wait_for(0.005);
        t.log("เริ่มตรวจจับตัวอักษร");
        ++returned;
        if (me == 2) throw std::runtime_error("key 'e' up: display gone");
    };
    build(J::object(), tabtest::two_monitors(), std::move(env));
    for (int i = 1; i <= 2; ++i) {
        tab->toggle();
        ASSERT_TRUE(pump_until([&] { return tab_lines().size() == 2; }));
        tab->toggle();
        ASSERT_TRUE(pump_until([&] { return returned == i; }));
        tab->join_workers();
        tk::pump(50);
        // The error may come just before or after the stop's own line.
        auto lines = tab_lines();
        const std::string error = "ตัวทำงานหยุดเพราะข้อผิดพลาด: key 'e' up: display gone";
        EXPECT_EQ(std::erase(lines, error), i == 2 ? 1u : 0u);
        EXPECT_EQ(lines, (std::vector<std::string>{"เริ่มทำงาน", "กดค้าง 'e' 0.8s ...", "หยุดแล้ว"}));
        host->clear_log();
    }
}

TEST_F(TabTest, ATeachingDialogClosesWithItsRun) {
    std::atomic<int> asked{0}, answered{0};
    wave_tool::VeskToolEnv env;
    env.engine = [&](wave_tool::VeskTool& t, core::StopToken& stop) {
        // A plain frame: no tiles are found again, so the whole-row dialog asks.
        cv::Mat frame(60, 200, CV_8UC3, cv::Scalar(60, 60, 60));
        std::vector<std::string> letters{"L", "A", "B"};
        ++asked;
        t._ask_teach(frame, letters, t.s().snapshot());
        ++answered;
        while (!stop.stop_requested()) stop.wait_for(0.005);
    };
    build(J::object(), tabtest::two_monitors(), std::move(env));
    auto dialogs = [] {
        int n = 0;
        for (const auto& w : tk::call({"winfo", "children", "."}).elements())
            if (tk::call({"winfo", "toplevel", w}).str() == w.str() &&
                tk::call({"wm", "title", w}).str() == wave_tool::FULL_DIALOG_TITLE)
                ++n;
        return n;
    };
    for (int i = 1; i <= 2; ++i) {
        tab->toggle();
        ASSERT_TRUE(pump_until([&] { return dialogs() == 1; }));
        EXPECT_EQ(answered, i - 1);
        // Stopped with the dialog open: the dialog goes and the worker is free.
        tab->toggle();
        ASSERT_TRUE(pump_until([&] { return answered == i && dialogs() == 0; }));
    }
    // Stop and start at once: the new run's dialog is the only one.
    tab->toggle();
    ASSERT_TRUE(pump_until([&] { return asked == 3 && dialogs() == 1; }));
    tab->toggle();
    tab->toggle();
    ASSERT_TRUE(pump_until([&] { return asked == 4 && answered == 3; }));
    ASSERT_TRUE(pump_until([&] { return dialogs() == 1; }));
    tk::pump(100);
    EXPECT_EQ(dialogs(), 1);
    tab->stop();
    ASSERT_TRUE(pump_until([&] { return answered == 4 && dialogs() == 0; }));
}

TEST_F(TabTest, ScanFrameStripsFollowTheRegionAndGoAfterAStop) {
    std::atomic<int> step{0};
    Gate moved;
    wave_tool::VeskToolEnv env;
    env.engine = [&](wave_tool::VeskTool& t, core::StopToken& stop) {
        t.show_overlay(platform::Region{560, 900, 800, 120});
        step = 1;
        moved.wait();
        t.show_overlay(platform::Region{-300, 100, 400, 60});
        step = 2;
        while (!stop.stop_requested()) stop.wait_for(0.01);
        // Late, after the stop: draws nothing.
        t.show_overlay(platform::Region{0, 0, 50, 50});
        step = 3;
    };
    build(J{{"show_mask", true}}, tabtest::two_monitors(), std::move(env));
    tab->toggle();
    ASSERT_TRUE(pump_until([&] { return step == 1 && tab->overlay().size() == 4; }));
    auto geometries = [&] {
        std::vector<std::string> out;
        for (const auto& w : tab->overlay()) out.push_back(call({"wm", "geometry", w}));
        return out;
    };
    EXPECT_EQ(geometries(), (std::vector<std::string>{"799x3+561+901", "799x3+561+1017", "3x119+561+901",
                                                     "3x119+1357+901"}));
    EXPECT_EQ(cget(tab->overlay()[0], "-background"), "red");
    EXPECT_EQ(call({"wm", "overrideredirect", tab->overlay()[0]}), "1");
    for (const auto& w : tab->overlay()) EXPECT_TRUE(pump_until([&] { return passes_pointer(w); }, 2000)) << w;
    auto windows = tab->overlay();
    moved.release();
    ASSERT_TRUE(pump_until([&] { return step == 2 && geometries()[2] == "3x59+-299+101"; }));
    EXPECT_EQ(tab->overlay(), windows);  // moved, not rebuilt

    tab->stop();
    ASSERT_TRUE(pump_until([&] { return step == 3; }));
    tk::pump(50);
    EXPECT_TRUE(tab->overlay().empty());
    for (const auto& w : windows) EXPECT_FALSE(tk::window_exists(w));
}

TEST_F(TabTest, ScanFrameOffRemovesAFrameLeftFromBefore) {
    Gate next;
    std::atomic<int> step{0};
    wave_tool::VeskToolEnv env;
    env.engine = [&](wave_tool::VeskTool& t, core::StopToken& stop) {
        t.show_overlay(platform::Region{100, 100, 200, 100});
        step = 1;
        next.wait();
        t.show_overlay(platform::Region{100, 100, 200, 100});
        step = 2;
        while (!stop.stop_requested()) stop.wait_for(0.01);
    };
    build(J{{"show_mask", true}}, tabtest::two_monitors(), std::move(env));
    tab->toggle();
    ASSERT_TRUE(pump_until([&] { return tab->overlay().size() == 4; }));
    host->settings.set("show_mask", false);
    next.release();
    ASSERT_TRUE(pump_until([&] { return step == 2 && tab->overlay().empty(); }));
    tab->stop();
}

TEST_F(TabTest, ShutdownStopsWithoutTouchingTheWidgets) {
    build();
    tab->toggle();
    auto token = tab->run_token();
    host->clear_log();
    tab->shutdown();
    EXPECT_FALSE(tab->is_running());
    EXPECT_TRUE(token->stop_requested());
    EXPECT_EQ(cget(tab->widgets().status_lbl, "-text"), "สถานะ: กำลังทำงาน");
    EXPECT_TRUE(host->log_lines().empty());
}

}  // namespace

namespace {

// The strips cover exactly the pixels that Tk paints for a 3-pixel outline
// from (2, 2) to (width - 2, height - 2), the frame's intended look.
TEST_F(TabTest, ScanFrameStripsMatchAThreePixelOutline) {
    const platform::Region r{1000, 30, 200, 70};
    std::string w = ".outline";
    call({"toplevel", w});
    call({"wm", "overrideredirect", w, 1});
    call({"wm", "geometry", w, wave_tool::geometry_text(r)});
    call({"canvas", w + ".c", "-background", "white", "-highlightthickness", 0});
    call({"pack", w + ".c", "-fill", "both", "-expand", 1});
    call({w + ".c", "create", "rectangle", 2, 2, r.width - 2, r.height - 2, "-outline", "red", "-width", 3});
    tk::pump(300);
    auto grabber = platform::open_screen_grabber();
    ASSERT_TRUE(grabber.ok()) << grabber.error();
    auto shot = grabber.value()->grab(r);
    ASSERT_TRUE(shot.ok()) << shot.error();
    auto strips = wave_tool::scan_frame_strips(r);
    int mismatches = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            cv::Vec3b p = shot.value().at<cv::Vec3b>(y, x);
            bool red = p[2] > 200 && p[1] < 80;
            bool covered = false;
            for (const auto& s : strips)
                covered |= x + r.left >= s.left && x + r.left < s.left + s.width && y + r.top >= s.top &&
                           y + r.top < s.top + s.height;
            mismatches += red != covered;
        }
    EXPECT_EQ(mismatches, 0);
    if (mismatches) {
        std::string row, col;
        for (int x = 0; x < r.width; ++x) {
            cv::Vec3b p = shot.value().at<cv::Vec3b>(r.height / 2, x);
            if (p[2] > 200 && p[1] < 80) row += std::to_string(x) + " ";
        }
        for (int y = 0; y < r.height; ++y) {
            cv::Vec3b p = shot.value().at<cv::Vec3b>(y, r.width / 2);
            if (p[2] > 200 && p[1] < 80) col += std::to_string(y) + " ";
        }
        cv::Vec3b c = shot.value().at<cv::Vec3b>(r.height / 2, r.width / 2);
        ADD_FAILURE() << "centre " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << " red in the middle row: " << row << "; in the middle column: " << col;
    }
}

}  // namespace
