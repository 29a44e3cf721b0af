// The tool host: one tool at a time, the current tool, hotkeys as the hook
// delivers them, reload and quit.

#include "tests/app/app_fixture.h"

namespace apptest {
namespace {

using Events = std::vector<std::string>;

// A tool that only records, without Tk, for claim_start_among itself.
class Plain final : public shell::ToolTab {
  public:
    Plain(std::string n, Journal& j, bool run) : n_(std::move(n)), j_(j), running(run) {}
    std::string name() const override { return n_; }
    std::string widget() const override { return ""; }
    bool is_running() const override { return running; }
    void toggle() override {}
    void stop() override {
        if (throw_on_stop)
            throw std::runtime_error("stop failed");
        running = false;
        j_.add("stop " + n_);
    }
    void shutdown() override {}
    std::string n_;
    Journal& j_;
    bool running;
    bool throw_on_stop = false;
};

TEST(ClaimStart, StopsTheOthersInTabOrderEachWithItsLine) {
    Journal j;
    std::vector<std::unique_ptr<shell::ToolTab>> tools;
    for (auto [n, run] : {std::pair{"A", true}, {"B", false}, {"C", true}, {"D", false}})
        tools.push_back(std::make_unique<Plain>(n, j, run));
    auto log = [&](const std::string& line) { j.add("log " + line); };

    shell::claim_start_among(tools, *tools[1], log);
    EXPECT_EQ(j.events, (Events{"stop A", "log หยุด A (สลับมาใช้ B)", "stop C", "log หยุด C (สลับมาใช้ B)"}));

    // The caller is never stopped, even while it runs itself.
    j.events.clear();
    static_cast<Plain&>(*tools[3]).running = true;
    shell::claim_start_among(tools, *tools[3], log);
    EXPECT_TRUE(j.events.empty());

    // A single tool stops nothing.
    std::vector<std::unique_ptr<shell::ToolTab>> one;
    one.push_back(std::make_unique<Plain>("solo", j, true));
    shell::claim_start_among(one, *one[0], log);
    EXPECT_TRUE(j.events.empty());
}

TEST(ClaimStart, AnErrorOfOneToolEndsTheWalkAndReachesTheCaller) {
    Journal j;
    std::vector<std::unique_ptr<shell::ToolTab>> tools;
    for (auto n : {"A", "B", "C"}) tools.push_back(std::make_unique<Plain>(n, j, true));
    static_cast<Plain&>(*tools[0]).throw_on_stop = true;
    EXPECT_THROW(shell::claim_start_among(tools, *tools[2], [&](const std::string&) {}), std::runtime_error);
    EXPECT_TRUE(static_cast<Plain&>(*tools[1]).running) << "later tools are not examined";
}

class Host : public AppTest {};

TEST_F(Host, StartingOneToolStopsTheRunningOnesAndLogs) {
    start({"หนึ่ง", "สอง", "สาม"});
    tools[0]->running = true;
    tools[2]->running = true;
    tools[1]->start();
    EXPECT_EQ(journal.events, (Events{"stop หนึ่ง", "stop สาม", "start สอง"}));
    pump(200);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"หยุด หนึ่ง (สลับมาใช้ สอง)", "หยุด สาม (สลับมาใช้ สอง)"}));
    EXPECT_TRUE(tools[1]->running);
}

TEST_F(Host, HotkeysFromTheHookThreadToggleTheSelectedToolAndQuit) {
    start({"หนึ่ง", "สอง"});
    EXPECT_EQ(platform->hotkeys.size(), 2u);
    ASSERT_TRUE(platform->hotkeys.count("f5") && platform->hotkeys.count("f9"));

    call({app->widgets().nb, "select", 1});
    pump(50);
    ASSERT_TRUE(platform->press("f5"));
    EXPECT_TRUE(journal.events.empty()) << "the hook thread only posts";
    pump(100);
    EXPECT_EQ(journal.events, (Events{"toggle สอง", "start สอง"}));
    ASSERT_TRUE(platform->press("f5"));
    pump(100);
    EXPECT_EQ(journal.events.back(), "stop สอง");

    journal.events.clear();
    tools[0]->throw_on_shutdown = true;
    ASSERT_TRUE(platform->press("f9"));
    pump(100);
    EXPECT_EQ(journal.events, (Events{"shutdown หนึ่ง", "shutdown สอง"}));
    EXPECT_EQ(platform->removed, 1);
    EXPECT_TRUE(root_gone());
}

TEST_F(Host, TheCloseButtonQuitsAsTheHotkeyDoes) {
    start({"หนึ่ง", "สอง"});
    tools[1]->running = true;
    std::string close = call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
    ASSERT_FALSE(close.empty());
    tk::eval(close);
    EXPECT_EQ(journal.events, (Events{"shutdown หนึ่ง", "shutdown สอง"}));
    EXPECT_EQ(platform->removed, 1);
    EXPECT_TRUE(root_gone());
}

TEST_F(Host, HotkeysComeFromTheSettings) {
    write_settings(R"({"hotkey_toggle": "f6", "hotkey_quit": "ctrl+q"})");
    start();
    EXPECT_EQ(platform->hotkeys.size(), 2u);
    EXPECT_TRUE(platform->hotkeys.count("f6"));
    EXPECT_TRUE(platform->hotkeys.count("ctrl+q"));
    EXPECT_EQ(call({app->widgets().hint, "cget", "-text"}),
              "F6 = เริ่ม/หยุด แท็บที่เปิดอยู่   |   CTRL+Q = ออกโปรแกรม");
}

TEST_F(Host, ARejectedHotkeyGivesOneLineAndTheWindowOpens) {
    struct Case {
        const char* file;
        std::size_t registered;
    };
    for (auto c : {Case{R"({"hotkey_quit": "bogus"})", 1}, Case{R"({"hotkey_toggle": "bogus"})", 0}}) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        platform = std::make_shared<FakePlatform>();
        platform->rejected.insert("bogus");
        start();
        auto lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << log_text();
        EXPECT_EQ(lines[0], "ตั้งปุ่มลัดไม่สำเร็จ: unknown key name \"bogus\" (ลองรันแบบ Administrator)");
        EXPECT_EQ(platform->hotkeys.size(), c.registered);
        EXPECT_TRUE(tk::window_exists(app->widgets().nb));
        app.reset();
        tools.clear();
        tk::shutdown();
        tk::init("app_tests");
    }
}

TEST_F(Host, ReloadStartsACopyAndQuits300msLater) {
    start({"หนึ่ง"});
    tools[0]->running = true;
    call({app->widgets().reload_button, "invoke"});
    EXPECT_EQ(platform->copies_started, 1);
    pump(200);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"รีโหลด: เปิดตัวใหม่แล้วปิดตัวนี้..."}));
    EXPECT_FALSE(root_gone()) << "the old copy runs on for 300 ms";
    EXPECT_TRUE(journal.events.empty());
    pump(200);
    EXPECT_TRUE(root_gone());
    EXPECT_EQ(journal.events, (Events{"shutdown หนึ่ง"}));
}

TEST_F(Host, AReloadThatCannotStartKeepsTheProgramRunning) {
    platform->start_error = "no such file";
    start({"หนึ่ง"});
    call({app->widgets().reload_button, "invoke"});
    pump(500);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"รีโหลด: เปิดตัวใหม่แล้วปิดตัวนี้...", "รีโหลดไม่สำเร็จ: no such file"}));
    EXPECT_FALSE(root_gone());
    EXPECT_EQ(platform->removed, 0);
    EXPECT_TRUE(platform->press("f5"));
    pump(100);
    EXPECT_EQ(journal.events.front(), "toggle หนึ่ง");
}

TEST_F(Host, TheUpdateButtonRunsTheInstalledCommand) {
    start();
    call({app->widgets().update_button, "invoke"});  // nothing installed yet: nothing happens
    int runs = 0;
    app->set_update_command([&] { ++runs; });
    call({app->widgets().update_button, "invoke"});
    EXPECT_EQ(runs, 1);
}

TEST_F(Host, WithoutToolsTheHotkeyDoesNothing) {
    start({});
    EXPECT_EQ(app->current_tool(), nullptr);
    ASSERT_TRUE(platform->press("f5"));
    pump(100);
    EXPECT_FALSE(root_gone());
}

}  // namespace
}  // namespace apptest
