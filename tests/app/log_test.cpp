// The log panel and its on-screen copy, read back from Tk's own widgets.

#include "tests/app/app_fixture.h"

namespace apptest {
namespace {

class Log : public AppTest {
  protected:
    long long text_lines() {
        std::string end = call({app->widgets().log_txt, "index", "end-1c"});
        return std::stoll(end.substr(0, end.find('.'))) - 1;
    }
    std::string first_line() { return call({app->widgets().log_txt, "get", "1.0", "1.end"}); }
    std::string clipboard() {
        try {
            return call({"clipboard", "get"});
        } catch (const tk::TclError&) {
            return "<empty>";
        }
    }
};

TEST(LogStamp, LocalTimeInBrackets) {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 7;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    EXPECT_EQ(shell::log_stamp(std::mktime(&tm)), "[07:05:09] ");
}

TEST_F(Log, LinesCarryTheStampAndArriveAtTheNextTickFromAnyThread) {
    start();
    app->log("บรรทัดแรก");
    std::thread([&] { app->log("จากเธรดอื่น"); }).join();
    EXPECT_EQ(log_text(), "") << "nothing shows before the poll";
    pump(150);
    EXPECT_TRUE(std::regex_match(
        log_text(), std::regex(R"(\[\d\d:\d\d:\d\d\] บรรทัดแรก\n\[\d\d:\d\d:\d\d\] จากเธรดอื่น\n)")))
        << log_text();
    EXPECT_EQ(call({app->widgets().log_txt, "cget", "-state"}), "disabled");
}

// Inserting the 500th line trims the oldest 99: 401 remain. A multi-line entry
// counts once per text line but is one recent entry.
TEST_F(Log, TrimsFrom500LinesTo401) {
    start();
    for (int i = 1; i <= 499; ++i) app->log("line " + std::to_string(i));
    pump(150);
    EXPECT_EQ(text_lines(), 499);
    app->log("line 500");
    pump(150);
    EXPECT_EQ(text_lines(), 401);
    EXPECT_NE(first_line().find("] line 100"), std::string::npos) << first_line();

    app->log("a\nb\nc");
    pump(150);
    EXPECT_EQ(text_lines(), 404);
    EXPECT_EQ(app->recent().entries().size(), 60u);
    EXPECT_NE(app->recent().entries().back().find("] a\nb\nc"), std::string::npos);
}

TEST_F(Log, RecentKeepsSixtyAndTheOverlayShowsTheLastFourteen) {
    start();
    for (int i = 1; i <= 61; ++i) app->log("e" + std::to_string(i));
    pump(150);
    const auto& rec = app->recent().entries();
    ASSERT_EQ(rec.size(), 60u);
    EXPECT_NE(rec.front().find("] e2"), std::string::npos);

    call({app->widgets().overlay_check, "invoke"});
    ASSERT_FALSE(app->log_overlay().empty());
    std::string shown = app->log_ov_text();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 13);
    EXPECT_NE(shown.find("] e48\n"), std::string::npos);
    EXPECT_EQ(shown.find("] e47"), std::string::npos);
    EXPECT_TRUE(shown.ends_with("] e61"));
}

TEST_F(Log, NewLinesScrollTheViewBackToTheEnd) {
    start();
    for (int i = 0; i < 100; ++i) app->log("line " + std::to_string(i));
    pump(150);
    const auto& txt = app->widgets().log_txt;
    call({txt, "yview", "moveto", 0});
    app->log("newest");
    pump(150);
    EXPECT_EQ(tk::call({txt, "yview"}).elements().at(1).to_double(), 1.0);
}

TEST_F(Log, CopySelectionOrAllAndClear) {
    start();
    const auto& w = app->widgets();
    call({"clipboard", "clear"});
    call({w.copy_button, "invoke"});
    EXPECT_EQ(clipboard(), "<empty>") << "an empty log leaves the clipboard alone";

    app->log("one");
    app->log("-two");  // a leading dash stays text
    pump(150);
    call({w.copy_button, "invoke"});
    EXPECT_TRUE(std::regex_match(clipboard(), std::regex(R"(\[.{8}\] one\n\[.{8}\] -two\n)"))) << clipboard();

    // Ctrl+C copies the selection, or everything when nothing is selected.
    call({w.log_txt, "tag", "add", "sel", "1.11", "1.14"});
    call({"focus", "-force", w.log_txt});
    call({"event", "generate", w.log_txt, "<Control-c>"});
    EXPECT_EQ(clipboard(), "one");
    call({w.log_txt, "tag", "remove", "sel", "1.0", "end"});
    call({w.menu, "invoke", 0});
    EXPECT_NE(clipboard().find("-two"), std::string::npos);

    call({w.overlay_check, "invoke"});
    app->log("waiting");
    call({w.clear_button, "invoke"});
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(app->recent().entries().empty());
    EXPECT_EQ(app->log_ov_text(), "");
    pump(150);
    EXPECT_NE(log_text().find("] waiting"), std::string::npos) << "queued lines show at the next tick";
}

TEST_F(Log, ContextMenuEntries) {
    start();
    const auto& m = app->widgets().menu;
    EXPECT_EQ(call({m, "entrycget", 0, "-label"}), "คัดลอกที่เลือก");
    EXPECT_EQ(call({m, "entrycget", 1, "-label"}), "คัดลอกทั้งหมด");
    EXPECT_EQ(call({m, "type", 2}), "separator");
    EXPECT_EQ(call({m, "entrycget", 3, "-label"}), "ล้าง log");
    EXPECT_EQ(call({m, "cget", "-tearoff"}), "0");
}

// One failing tick must not stop the panel for good.
TEST_F(Log, ThePollGoesOnAfterAFailingTick) {
    start();
    std::vector<std::string> errors;
    tk::set_background_error_handler([&](const std::string& e) { errors.push_back(e); });
    const auto& txt = app->widgets().log_txt;
    call({"rename", txt, "::saved_log_txt"});  // the widget command fails for a while
    app->log("kept");
    pump(250);
    call({"rename", "::saved_log_txt", txt});
    pump(150);
    tk::set_background_error_handler(nullptr);
    EXPECT_EQ(errors.size(), 1u) << "reported once, not on every tick";
    std::string text = log_text();
    EXPECT_NE(text.find("] kept"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "shown once";
}

class Overlay : public Log {};

TEST_F(Overlay, TickedBoxShowsItAtTheDefaultPlaceAndIsSaved) {
    start();
    const auto& w = app->widgets();
    call({w.overlay_check, "invoke"});
    const std::string ov = app->log_overlay();
    ASSERT_FALSE(ov.empty());
    pump(100);
    EXPECT_EQ(call({"wm", "overrideredirect", ov}), "1");
    EXPECT_EQ(call({"wm", "geometry", ov}).substr(call({"wm", "geometry", ov}).find('+')), "+40+300");
    EXPECT_EQ(call({ov + ".lbl", "cget", "-foreground"}), "#00e676");
    EXPECT_EQ(call({ov + ".lbl", "cget", "-background"}), app::MainApp::OV_CHIP);
    EXPECT_EQ(app->log_ov_text(), "") << "the placeholder gives way to the (empty) recent list at once";
    EXPECT_EQ(platform->click_through, (std::vector<bool>{true}));
    EXPECT_EQ(shell::load_settings(settings).data["log_overlay"], true);

    call({w.overlay_check, "invoke"});
    EXPECT_TRUE(app->log_overlay().empty());
    EXPECT_FALSE(tk::window_exists(ov));
    EXPECT_EQ(shell::load_settings(settings).data["log_overlay"], false);
}

TEST_F(Overlay, StoredPositionsAndTheStartUpSync) {
    struct Case {
        const char* pos;
        const char* geometry;
    };
    for (auto c : {Case{"[0, 0]", "+0+0"}, Case{"[-5, 12.9]", "+-5+12"}, Case{"[]", "+40+300"},
                   Case{"null", "+40+300"}, Case{"\"here\"", "+40+300"}, Case{"[1]", "+40+300"},
                   Case{"[\"a\", 2]", "+40+300"}}) {
        SCOPED_TRACE(c.pos);
        write_settings(std::string(R"({"log_overlay": true, "log_overlay_pos": )") + c.pos + "}");
        app::MainAppOptions o;
        o.settings_path = settings;
        o.platform = platform;
        app = std::make_unique<app::MainApp>(".", std::move(o));
        pump(200);
        EXPECT_TRUE(app->log_overlay().empty()) << "shown 300 ms after start";
        pump(200);
        ASSERT_FALSE(app->log_overlay().empty());
        std::string g = call({"wm", "geometry", app->log_overlay()});
        EXPECT_EQ(g.substr(g.find('+')), c.geometry);
        app.reset();
        tk::shutdown();
        tk::init("app_tests");
    }
}

TEST_F(Overlay, MoveModeDragsAndRemembersThePosition) {
    start();
    const auto& w = app->widgets();
    call({w.move_button, "invoke"});
    pump(150);
    EXPECT_EQ(log_lines().back(), "ยังไม่ได้เปิด 'log บนจอ' — ติ๊กเปิดก่อนแล้วค่อยย้าย");

    call({w.overlay_check, "invoke"});
    const std::string ov = app->log_overlay();
    const std::string lbl = ov + ".lbl";
    pump(100);
    call({w.move_button, "invoke"});
    EXPECT_TRUE(app->log_ov_moving());
    EXPECT_EQ(platform->click_through, (std::vector<bool>{true, false}));
    EXPECT_EQ(call({ov, "cget", "-background"}), app::MainApp::OV_GRAB);
    EXPECT_EQ(call({lbl, "cget", "-background"}), app::MainApp::OV_GRAB);
    EXPECT_EQ(app->log_ov_text(), "★ ลากย้าย log ได้เลย — ปล่อยเมาส์ = จำตำแหน่ง");

    app->log("during the move");
    pump(150);
    EXPECT_EQ(app->log_ov_text(), "★ ลากย้าย log ได้เลย — ปล่อยเมาส์ = จำตำแหน่ง") << "frozen while moving";
    call({w.clear_button, "invoke"});
    EXPECT_EQ(app->log_ov_text(), "★ ลากย้าย log ได้เลย — ปล่อยเมาส์ = จำตำแหน่ง");
    app->log("after clear");
    pump(150);

    // Press at (50, 310), drag by (-90, +100): the corner goes to (-50, 400).
    call({"event", "generate", lbl, "<ButtonPress-1>", "-x", 10, "-y", 10, "-rootx", 50, "-rooty", 310});
    call({"event", "generate", lbl, "<B1-Motion>", "-x", 10, "-y", 10, "-rootx", -40, "-rooty", 410, "-state",
          0x100});
    pump(50);
    EXPECT_EQ(call({"wm", "geometry", ov}).substr(call({"wm", "geometry", ov}).find('+')), "+-50+400");
    call({"event", "generate", lbl, "<ButtonRelease-1>", "-x", 10, "-y", 10, "-rootx", -40, "-rooty", 410});
    pump(50);
    EXPECT_FALSE(app->log_ov_moving());
    EXPECT_EQ(shell::load_settings(settings).data["log_overlay_pos"], core::Json::array({-50, 400}));
    EXPECT_EQ(platform->click_through, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(call({ov, "cget", "-background"}), app::MainApp::OV_TRANS);
    EXPECT_EQ(call({lbl, "cget", "-background"}), app::MainApp::OV_CHIP);
    EXPECT_TRUE(app->log_ov_text().ends_with("] after clear")) << app->log_ov_text();
    EXPECT_EQ(call({"bind", lbl, "<ButtonPress-1>"}), "");
    EXPECT_EQ(call({"bind", ov, "<B1-Motion>"}), "");
}

// A quick drag releases the button before Tk has moved the window to the last
// motion's place: the stored position is still where the overlay ends up.
TEST_F(Overlay, AReleaseRightAfterTheLastMotionStoresTheFinalPlace) {
    start();
    const auto& w = app->widgets();
    call({w.overlay_check, "invoke"});
    const std::string ov = app->log_overlay();
    const std::string lbl = ov + ".lbl";
    pump(100);
    call({w.move_button, "invoke"});
    call({"event", "generate", lbl, "<ButtonPress-1>", "-x", 10, "-y", 10, "-rootx", 50, "-rooty", 310});
    call({"event", "generate", lbl, "<B1-Motion>", "-x", 10, "-y", 10, "-rootx", 150, "-rooty", 350, "-state",
          0x100});
    call({"event", "generate", lbl, "<B1-Motion>", "-x", 10, "-y", 10, "-rootx", 250, "-rooty", 410, "-state",
          0x100});
    call({"event", "generate", lbl, "<ButtonRelease-1>", "-x", 10, "-y", 10, "-rootx", 250, "-rooty", 410});
    pump(100);
    EXPECT_FALSE(app->log_ov_moving());
    EXPECT_EQ(shell::load_settings(settings).data["log_overlay_pos"], core::Json::array({240, 400}));
    EXPECT_EQ(call({"winfo", "rootx", ov}) + "," + call({"winfo", "rooty", ov}), "240,400");
}

TEST_F(Overlay, UntickingDuringMoveModeEndsIt) {
    start();
    const auto& w = app->widgets();
    call({w.overlay_check, "invoke"});
    call({w.move_button, "invoke"});
    call({w.overlay_check, "invoke"});
    EXPECT_TRUE(app->log_overlay().empty());
    EXPECT_FALSE(app->log_ov_moving());
    app->log("x");
    pump(150);
    call({w.overlay_check, "invoke"});
    EXPECT_FALSE(app->log_ov_moving());
    EXPECT_TRUE(app->log_ov_text().ends_with("] x"));
}

}  // namespace
}  // namespace apptest
