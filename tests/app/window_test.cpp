// The main window as Tk itself reports it: sizes, the split, the selected tab,
// always-on-top, the settings warning, and a screenshot to look at.

#include "tests/app/app_fixture.h"
#include "tests/app/screenshot.h"

namespace apptest {
namespace {

class Window : public AppTest {};

std::string size_of(const std::string& geometry) {
    return geometry.substr(0, geometry.find('+'));
}

TEST(WindowScale, FromPixelDensity) {
    struct Case {
        std::optional<double> ppi;
        double window, pane;
    };
    const Case cases[] = {
        {72, 1.0, 1.0}, {96, 1.0, 1.0}, {144, 1.5, 1.5}, {384, 3.0, 4.0}, {std::nullopt, 1.0, 1.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(app::window_scale_for(c.ppi), c.window);
        EXPECT_DOUBLE_EQ(app::pane_scale_for(c.ppi), c.pane);
    }
}

TEST_F(Window, SizesAt96Dpi) {
    start();
    EXPECT_EQ(call({"wm", "title", "."}), "Tarnwick v2.2.36");
    EXPECT_DOUBLE_EQ(app->window_scale(), 1.0);
    EXPECT_EQ(size_of(call({"wm", "geometry", "."})), "640x780");
    EXPECT_EQ(call({"winfo", "width", "."}), "640");
    EXPECT_EQ(call({"winfo", "height", "."}), "780");
    EXPECT_EQ(call({"wm", "minsize", "."}), "560 580");
    const auto& w = app->widgets();
    EXPECT_EQ(call({w.pane, "panecget", w.nb, "-minsize"}), "220");
    EXPECT_EQ(call({w.pane, "panecget", w.log_frame, "-minsize"}), "100");
    EXPECT_EQ(call({w.pane, "panecget", w.nb, "-stretch"}), "always");
    EXPECT_EQ(call({w.pane, "panecget", w.log_frame, "-stretch"}), "never");
    EXPECT_EQ(call({w.hint, "cget", "-text"}), "F5 = เริ่ม/หยุด แท็บที่เปิดอยู่   |   F9 = ออกโปรแกรม");
    EXPECT_EQ(call({w.update_button, "cget", "-text"}), "⟳ ตรวจอัปเดต (v2.2.36)");
    EXPECT_EQ(call({w.nb, "tab", 0, "-text"}), "  นั่งสมาธิ  ");
}

TEST_F(Window, SizesAt144Dpi) {
    start({"นั่งสมาธิ"}, 144.0);
    EXPECT_EQ(size_of(call({"wm", "geometry", "."})), "960x1170");
    EXPECT_EQ(call({"wm", "minsize", "."}), "840 870");
    const auto& w = app->widgets();
    EXPECT_EQ(call({w.pane, "panecget", w.nb, "-minsize"}), "330");
    EXPECT_EQ(call({w.pane, "panecget", w.log_frame, "-minsize"}), "150");
}

// The sash goes to 72 % of the pane once; a taller window afterwards gives all
// of the added height to the tool pane.
TEST_F(Window, SplitIsPlacedOnce) {
    start();
    const auto& w = app->widgets();
    ASSERT_TRUE(app->split_placed());
    int pane_h = std::stoi(call({"winfo", "height", w.pane}));
    auto sash_y = [&] { return std::stoi(tk::call({w.pane, "sash", "coord", 0}).elements().at(1).str()); };
    EXPECT_EQ(sash_y(), static_cast<int>(pane_h * 0.72));
    EXPECT_EQ(call({"bind", w.pane, "<Configure>"}).find("split"), std::string::npos) << "handler removed";
    int log_h = std::stoi(call({"winfo", "height", w.log_frame}));

    call({"wm", "geometry", ".", "640x900"});
    pump(300);
    ASSERT_EQ(std::stoi(call({"winfo", "height", w.pane})), pane_h + 120);
    EXPECT_EQ(sash_y(), static_cast<int>(pane_h * 0.72) + 120);
    EXPECT_EQ(std::stoi(call({"winfo", "height", w.log_frame})), log_h);
}

TEST_F(Window, ActiveTabIsRestoredAndSavedOnChange) {
    write_settings(R"({"active_tab": 2})");
    start({"หนึ่ง", "สอง", "สาม"});
    const auto& w = app->widgets();
    EXPECT_EQ(call({w.nb, "index", "current"}), "2");
    EXPECT_EQ(app->current_tool(), tools[2]);

    call({w.nb, "select", 1});
    pump(100);
    EXPECT_EQ(app->s().get_int("active_tab", -1), 1);
    EXPECT_EQ(shell::load_settings(settings).data["active_tab"], 1);
}

TEST_F(Window, ActiveTabThatCannotBeSelectedKeepsTheFirstPage) {
    for (const char* stored : {R"({"active_tab": 5})", R"({"active_tab": "abc"})", R"({"active_tab": -1})",
                               R"({"active_tab": [1]})"}) {
        SCOPED_TRACE(stored);
        write_settings(stored);
        start({"หนึ่ง", "สอง"});
        EXPECT_EQ(call({app->widgets().nb, "index", "current"}), "0");
        EXPECT_EQ(app->current_tool(), tools[0]);
        app.reset();
        tools.clear();
        tk::shutdown();
        tk::init("app_tests");
    }
}

// The display has no window manager, so Tk's request to keep the window on top
// is checked as the message it sends to the manager.
TEST_F(Window, AlwaysOnTopIsToggledSavedAndLogged) {
    start();
    const auto& w = app->widgets();
    EXPECT_EQ(call({"set", w.top_var}), "0");
    WmStateWatcher wm;
    using Req = std::vector<std::pair<long, std::string>>;

    call({w.topmost_check, "invoke"});
    pump(200);
    EXPECT_EQ(wm.take(), (Req{{1, "_NET_WM_STATE_ABOVE"}}));
    EXPECT_EQ(shell::load_settings(settings).data["always_on_top"], true);
    EXPECT_EQ(log_lines().back(), "หน้าต่างหลัก: ปักหมุดบนสุด");

    call({w.topmost_check, "invoke"});
    pump(200);
    EXPECT_EQ(wm.take(), (Req{{0, "_NET_WM_STATE_ABOVE"}}));
    EXPECT_EQ(shell::load_settings(settings).data["always_on_top"], false);
    EXPECT_EQ(log_lines().back(), "หน้าต่างหลัก: ระดับปกติ");
}

TEST_F(Window, AlwaysOnTopRestoredAtStart) {
    write_settings(R"({"always_on_top": true})");
    start();
    EXPECT_EQ(call({"wm", "attributes", ".", "-topmost"}), "1");
    EXPECT_EQ(call({"set", app->widgets().top_var}), "1");
}

// A settings file that cannot be written: the window still changes, the line
// is still logged and the value stays in memory.
TEST_F(Window, FailedSaveKeepsTheValuesInMemory) {
    fs::create_directory(settings);  // neither readable as a file nor replaceable
    start();
    pump(300);  // past the warning about the unreadable file
    WmStateWatcher wm;
    call({app->widgets().topmost_check, "invoke"});
    pump(200);
    EXPECT_EQ(wm.take().size(), 1u);
    EXPECT_TRUE(app->s().get_bool("always_on_top", false));
    EXPECT_EQ(log_lines().back(), "หน้าต่างหลัก: ปักหมุดบนสุด");
    EXPECT_TRUE(fs::is_directory(settings));
}

TEST_F(Window, UnreadableSettingsAreReportedOnceShortlyAfterStart) {
    write_settings("{not json");
    app::MainAppOptions o;
    o.settings_path = settings;
    o.platform = platform;
    app = std::make_unique<app::MainApp>(".", std::move(o));
    pump(300);
    EXPECT_EQ(log_text(), "") << "the warning waits 400 ms";
    pump(300);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_EQ(lines[0].rfind("⚠ อ่าน settings.json ไม่ได้ (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(") — สำรองไฟล์เดิมไว้ที่ settings.json.broken — ค่าทั้งหมดถูกรีเซ็ตเป็นค่าเริ่มต้น "
                            "(macro/ดีเลย์/ตำแหน่งคลิก/แท็บที่เลือกไว้ หายทั้งหมด) เช็คการตั้งค่าก่อนกดเริ่ม!"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(std::regex_search(log_text(), std::regex(R"(^\[\d\d:\d\d:\d\d\] ⚠ )")));
    EXPECT_EQ(read_text(dir / "settings.json.broken"), "{not json");
}

TEST_F(Window, ReadableSettingsGiveNoWarning) {
    write_settings(R"({"val_min": 99})");
    start();
    pump(400);
    EXPECT_EQ(log_text(), "");
}

// A hand-edited file with values of the wrong type still gives a working
// window: the hint shows the values as they are, the rest reads as defaults.
TEST_F(Window, WrongTypedValuesStillBuildTheWindow) {
    write_settings(R"({"hotkey_toggle": 5, "hotkey_quit": null, "always_on_top": "yes", "log_overlay": [],
                       "log_overlay_pos": "here", "active_tab": 1.7})");
    start({"หนึ่ง", "สอง"});
    const auto& w = app->widgets();
    EXPECT_EQ(call({w.hint, "cget", "-text"}), "5 = เริ่ม/หยุด แท็บที่เปิดอยู่   |   NULL = ออกโปรแกรม");
    EXPECT_EQ(call({"wm", "attributes", ".", "-topmost"}), "1");
    EXPECT_EQ(call({w.nb, "index", "current"}), "1");
    EXPECT_TRUE(app->log_overlay().empty());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "ตั้งปุ่มลัดไม่สำเร็จ: hotkey_toggle must be a key name as text, not 5 (ลองรันแบบ Administrator)");
}

TEST_F(Window, Screenshot) {
    start({"นั่งสมาธิ", "ทดสอบ"});
    app->log("[สมาธิ] เริ่มทำงาน");
    app->log("ทดสอบภาษาไทย: กขคง สระ อิ อี อึ อื — English words too");
    pump(300);
    const char* out = std::getenv("TARNWICK_SHOT");
    std::string path = out ? out : (dir / "main.png").string();
    EXPECT_TRUE(save_screenshot(path, 0, 0, 640, 780));

    // The on-screen copy over the window, with Thai lines.
    call({app->widgets().overlay_check, "invoke"});
    app->log("[สมาธิ] อ่านได้: ABCDE");
    pump(300);
    EXPECT_TRUE(save_screenshot(path.substr(0, path.size() - 4) + "_overlay.png", 0, 250, 640, 200));
}

}  // namespace
}  // namespace apptest
