// The region selector and the pick around it, on a virtual display.

#include <gtest/gtest.h>

#include <optional>

#include "wave_tool/region_selector.h"

using Area = platform::Region;

namespace {

TEST(RegionFromDrag, ReleaseGivesRegionOrNone) {
    struct Case {
        int x1, y1, x2, y2, wx, wy;
        std::optional<Area> want;
    };
    const Case cases[] = {
        {10, 10, 15, 15, 0, 0, Area{10, 10, 5, 5}},           // exactly 5 x 5
        {10, 10, 14, 110, 0, 0, std::nullopt},                  // 4 wide
        {10, 10, 110, 14, 0, 0, std::nullopt},                  // 4 high
        {100, 200, 40, 150, 1920, 0, Area{1960, 150, 60, 50}},  // dragged up and left
        {40, 150, 100, 200, 1920, 0, Area{1960, 150, 60, 50}},
        {30, 30, 30, 30, 0, 0, std::nullopt},                   // a click
        {10, 10, 2500, 40, 0, 0, Area{10, 10, 2490, 30}},     // past the window's edge, unclamped
        {10, 10, -20, 40, 0, 0, Area{-20, 10, 30, 30}},
        {0, 0, 300, 200, -1920, 0, Area{-1920, 0, 300, 200}},  // a monitor left of the primary one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
        EXPECT_EQ(wave_tool::region_from_drag(c.x1, c.y1, c.x2, c.y2, c.wx, c.wy), c.want);
    }
}

}  // namespace

// ---------------------------------------------------------------------------

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "core/clock.h"
#include "platform/fake/fake_screen.h"
#include "shell/ui_widgets.h"
#include "shot.h"
#include "tk/tk.h"

namespace {

TEST(RegionHelpers, ScreensVerdictsAndStoredForm) {
    const std::vector<Area> screens = {{-1920, 0, 1920, 1080}, {0, 0, 2560, 1440}};
    EXPECT_EQ(wave_tool::screen_at(screens, -5, 10), screens[0]);
    EXPECT_EQ(wave_tool::screen_at(screens, 0, 0), screens[1]);
    EXPECT_EQ(wave_tool::screen_at(screens, 9000, 9000), screens[0]);  // off every screen: the first
    EXPECT_EQ(wave_tool::screen_at({}, 0, 0), std::nullopt);

    EXPECT_EQ(wave_tool::verdict_word(std::string("success")), "เขียว(สำเร็จ)");
    EXPECT_EQ(wave_tool::verdict_word(std::string("fail")), "แดง(เฟล)");
    EXPECT_EQ(wave_tool::verdict_word(std::nullopt), "ยังไม่ชัด");
    EXPECT_EQ(wave_tool::verdict_word(std::string("other")), "ยังไม่ชัด");

    EXPECT_EQ(core::dump_json(wave_tool::region_to_json({-10, 20, 300, 40})),
              R"({"left": -10, "top": 20, "width": 300, "height": 40})");
}

TEST(ResultColour, VerdictLineAndGrabberTrouble) {
    core::VirtualClock clock;
    platform::fake::FakeScreen screen(clock);
    cv::Mat img(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    img(cv::Rect(100, 100, 10, 10)).setTo(cv::Scalar(0, 200, 0));  // 100 green pixels
    screen.replay({img});
    std::vector<std::string> log;
    auto to_log = [&](const std::string& l) { log.push_back(l); };

    wave_tool::log_result_colour({100, 100, 50, 50}, screen.factory(), to_log);
    wave_tool::log_result_colour({500, 500, 50, 50}, screen.factory(), to_log);
    screen.set_grab_failure("boom");
    wave_tool::log_result_colour({500, 500, 50, 50}, screen.factory(), to_log);
    screen.set_open_failure("no display");
    wave_tool::log_result_colour({500, 500, 50, 50}, screen.factory(), to_log);

    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "ทดสอบสีตอนนี้: เขียว(สำเร็จ)  (เขียว=100 แดง=0 px)");
    EXPECT_EQ(log[1], "ทดสอบสีตอนนี้: ยังไม่ชัด  (เขียว=0 แดง=0 px)");
    EXPECT_EQ(log[2], "ทดสอบสีไม่ได้: จับภาพไม่ได้ (boom)");
    EXPECT_EQ(log[3], "ทดสอบสีไม่ได้: เปิดตัวจับภาพไม่ได้ (no display)");
    EXPECT_EQ(screen.grabbed().front(), (Area{100, 100, 50, 50}));
}

// The selector on the test's own display.
class Selector : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tk::init("selector_tests");
        shell::apply_dark_theme(".");
    }
    void SetUp() override {
        // A test that fails to end its selector must not hang the run.
        watchdog.start(8000, [] {
            for (const auto& w : selectors()) tk::call({"destroy", w});
        });
    }
    void TearDown() override {
        if (pointer.joinable()) pointer.join();
        for (const auto& w : tk::call({"winfo", "children", "."}).elements()) tk::call({"destroy", w});
        tk::call({"wm", "deiconify", "."});
        tk::update();
    }

    // The selector windows below ".".
    static std::vector<std::string> selectors() {
        std::vector<std::string> out;
        for (const auto& w : tk::call({"winfo", "children", "."}).elements())
            if (w.str().rfind(".twsel", 0) == 0) out.push_back(w.str());
        return out;
    }

    // Runs fn on a connection of its own once the selector had time to map.
    void from_outside(std::function<void(Display*)> fn) {
        pointer = std::thread([fn] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            Display* d = XOpenDisplay(nullptr);
            if (!d) return;
            fn(d);
            XSync(d, False);
            XCloseDisplay(d);
        });
    }
    static void move(Display* d, int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static void button(Display* d, bool down) {
        XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static void escape(Display* d) {
        KeyCode k = XKeysymToKeycode(d, XK_Escape);
        XTestFakeKeyEvent(d, k, True, CurrentTime);
        XTestFakeKeyEvent(d, k, False, CurrentTime);
        XSync(d, False);
    }

    std::thread pointer;
    tk::Timer watchdog;
};

TEST_F(Selector, RealDragOverTheScreenItCovers) {
    // The selector covers a screen at (200, 100): the region is in screen
    // pixels whatever screen the window sits on.
    from_outside([](Display* d) {
        move(d, 300, 300);
        button(d, true);
        move(d, 400, 350);
        move(d, 500, 400);
        wavetest::shot("selector");
        button(d, false);
    });
    auto r = wave_tool::select_region(".", Area{200, 100, 800, 600});
    EXPECT_EQ(r, (Area{300, 300, 200, 100}));
    EXPECT_TRUE(selectors().empty());
}

TEST_F(Selector, LooksAndEscape) {
    from_outside([](Display* d) {
        move(d, 300, 300);
        button(d, true);
        move(d, 500, 500);
        escape(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        button(d, false);
    });
    std::vector<std::string> seen;
    tk::after(300, [&] {
        auto sel = selectors();
        if (sel.empty()) return;
        const std::string w = sel.front();
        seen.push_back(tk::call({"wm", "geometry", w}).str());
        seen.push_back(tk::call({"wm", "attributes", w, "-alpha"}).str());
        seen.push_back(tk::call({w, "cget", "-cursor"}).str());
        auto items = tk::call({w + ".c", "find", "all"}).elements();
        // The instruction, centred on the selector's own width.
        seen.push_back(tk::call({w + ".c", "itemcget", items.at(0), "-text"}).str());
        seen.push_back(tk::call({w + ".c", "coords", items.at(0)}).str());
        seen.push_back(std::to_string(items.size()));  // motion before a press drew nothing
    });
    auto r = wave_tool::select_region(".", Area{0, 0, 1000, 700});
    EXPECT_EQ(r, std::nullopt);
    EXPECT_TRUE(selectors().empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"1000x700+0+0", "0.3", "crosshair", wave_tool::SELECTOR_TEXT,
                                              "500.0 30.0", "1"}));
}

TEST_F(Selector, ATooSmallDragEndsWithNone) {
    tk::after(200, [] {
        const std::string c = selectors().at(0) + ".c";
        tk::call({"event", "generate", c, "<Motion>", "-x", 5, "-y", 5});
        tk::call({"event", "generate", c, "<ButtonPress-1>", "-x", 10, "-y", 10});
        tk::call({"event", "generate", c, "<ButtonRelease-1>", "-x", 14, "-y", 110});
    });
    EXPECT_EQ(wave_tool::select_region(".", Area{0, 0, 600, 400}), std::nullopt);
    EXPECT_TRUE(selectors().empty());
}

// The pick around the selector, with a scripted selector.
struct PickFixture {
    shell::Settings s{core::Json{{"region", nullptr}}};
    int saves = 0;
    std::vector<std::string> log;
    std::vector<std::string> states_inside;
    wave_tool::PickHost host(std::function<std::optional<Area>()> answer) {
        wave_tool::PickHost h;
        h.root = ".";
        h.s = &s;
        h.save_settings = [this] { ++saves; };
        h.log = [this](const std::string& l) { log.push_back(l); };
        h.sleep = [](double) {};
        h.selector = [this, answer](const std::string& root, std::optional<Area>) {
            states_inside.push_back(tk::call({"wm", "state", root}).str());
            return answer();
        };
        return h;
    }
};

TEST_F(Selector, PickStoresSavesRelabelsAndLogs) {
    tk::call({"label", ".lbl", "-text", "old"});
    PickFixture f;
    apptest::WmStateWatcher wm;  // no window manager here: the requests for it are what tells
    auto host = f.host([] { return Area{-1900, 10, 640, 120}; });
    auto r = wave_tool::pick_and_store(host, "region", ".lbl", [] { return std::string("new"); }, "พื้นที่จับภาพ");
    EXPECT_EQ(r, (Area{-1900, 10, 640, 120}));
    EXPECT_EQ(f.states_inside, std::vector<std::string>{"withdrawn"});
    EXPECT_EQ(tk::call({"wm", "state", "."}).str(), "normal");
    tk::pump(100);
    EXPECT_EQ(wm.take().back(), (std::pair<long, std::string>{1, "_NET_WM_STATE_ABOVE"}));
    EXPECT_EQ(f.s.value("region", nullptr), wave_tool::region_to_json(*r));
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(tk::call({".lbl", "cget", "-text"}).str(), "new");
    EXPECT_EQ(f.log, std::vector<std::string>{"เลือกพื้นที่จับภาพ: 640x120"});

    // A label that is gone is left alone; the region is still stored.
    tk::call({"destroy", ".lbl"});
    auto again = f.host([] { return Area{0, 0, 50, 60}; });
    EXPECT_TRUE(wave_tool::pick_and_store(again, "result_region", ".lbl", [] { return std::string("x"); },
                                          "พื้นที่แจ้งผล"));
    EXPECT_EQ(f.s.value("result_region", nullptr), wave_tool::region_to_json({0, 0, 50, 60}));
    EXPECT_EQ(f.log.back(), "เลือกพื้นที่แจ้งผล: 50x60");
}

TEST_F(Selector, MainWindowBackAfterNoneAndAfterAnError) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        PickFixture f;
        apptest::WmStateWatcher wm;
        auto host = f.host([throws]() -> std::optional<Area> {
            if (throws) throw std::runtime_error("selector failed");
            return std::nullopt;
        });
        std::optional<Area> r;
        if (throws)
            EXPECT_THROW(wave_tool::pick_and_store(host, "region", "", nullptr, "พื้นที่จับภาพ"), std::runtime_error);
        else
            EXPECT_EQ(wave_tool::pick_and_store(host, "region", "", nullptr, "พื้นที่จับภาพ"), std::nullopt);
        EXPECT_EQ(f.states_inside, std::vector<std::string>{"withdrawn"});
        EXPECT_EQ(tk::call({"wm", "state", "."}).str(), "normal");
        tk::pump(100);
    EXPECT_EQ(wm.take().back(), (std::pair<long, std::string>{1, "_NET_WM_STATE_ABOVE"}));
        EXPECT_EQ(f.s.value("region", 0), nullptr);
        EXPECT_EQ(f.saves, 0);
        EXPECT_TRUE(f.log.empty());
    }
}

}  // namespace
