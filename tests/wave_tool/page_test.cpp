// The tab as the program shows it: the main window's one page, with
// screenshots of the page, the advanced dialog and the scan frame kept when
// TARNWICK_SHOT names a file.

#include "../app/app_fixture.h"
#include "../app/screenshot.h"
#include "wave_tool/vesk_tool.h"

namespace {

class Page : public apptest::AppTest {};

std::string shot_path(const std::filesystem::path& dir, const std::string& suffix) {
    const char* out = std::getenv("TARNWICK_SHOT");
    std::string base = out && *out ? std::string(out) : (dir / "tab.png").string();
    return base.substr(0, base.size() - 4) + suffix + ".png";
}

TEST_F(Page, TheNotebookShowsTheTabAndItsDialogs) {
    app::MainAppOptions o;
    o.settings_path = settings;
    o.platform = platform;
    o.tools = app::tool_classes();
    app = std::make_unique<app::MainApp>(".", std::move(o));
    pump(300);
    ASSERT_EQ(app->tools().size(), 1u);
    const std::string nb = app->widgets().nb;
    EXPECT_EQ(call({nb, "tab", 0, "-text"}), "  นั่งสมาธิ  ");
    auto* tab = dynamic_cast<wave_tool::VeskTool*>(app->tools()[0].get());
    ASSERT_NE(tab, nullptr);
    tab->options_section().toggle();
    pump(300);
    EXPECT_TRUE(apptest::save_screenshot(shot_path(dir, ""), 0, 0, 640, 780));
    // The open options section, scrolled into view.
    std::string page_canvas = call({"winfo", "parent", call({"winfo", "parent", tab->widget()})});
    if (call({"winfo", "class", page_canvas}) == "Canvas") call({page_canvas, "yview", "moveto", 1});
    pump(300);
    EXPECT_TRUE(apptest::save_screenshot(shot_path(dir, "_options"), 0, 0, 640, 780));

    tab->open_advanced();
    call({"wm", "geometry", tab->adv_win(), "+660+0"});
    pump(300);
    EXPECT_TRUE(apptest::save_screenshot(shot_path(dir, "_advanced"), 660, 0, 600, 780));

    // The scan frame over a plain area of the screen.
    app->s().set("show_mask", true);
    tab->show_overlay(platform::Region{700, 820, 800, 120});
    pump(300);
    EXPECT_EQ(tab->overlay().size(), 4u);
    EXPECT_TRUE(apptest::save_screenshot(shot_path(dir, "_scan_frame"), 680, 800, 840, 160));
    tab->hide_overlay();
    pump(100);
    EXPECT_TRUE(tab->overlay().empty());
}

// F5 in the program runs the real engine on the screen: it starts, keeps
// running without an error and stops on the next toggle.
TEST_F(Page, TheToggleRunsTheEngine) {
    write_settings(R"({"dry_run": true})");
    app::MainAppOptions o;
    o.settings_path = settings;
    o.platform = platform;
    o.tools = app::tool_classes();
    app = std::make_unique<app::MainApp>(".", std::move(o));
    pump(200);
    auto* tab = dynamic_cast<wave_tool::VeskTool*>(app->tools()[0].get());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(platform->press("f5"));
    pump(1500);
    EXPECT_TRUE(tab->is_running());
    ASSERT_TRUE(platform->press("f5"));
    pump(200);
    EXPECT_FALSE(tab->is_running());
    tab->join_workers();
    pump(200);
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    bool started = false;
    for (const auto& l : lines) {
        started |= l == "[สมาธิ] เริ่มทำงาน";
        EXPECT_EQ(l.find("ข้อผิดพลาด"), std::string::npos) << l;
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(lines.back(), "[สมาธิ] หยุดแล้ว");
}

}  // namespace
