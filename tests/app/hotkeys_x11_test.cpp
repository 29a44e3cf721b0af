// The global hotkeys through the real desktop services: keys sent with XTest
// while another window has the focus.

#include "platform/key_injection.h"
#include "test_display.h"
#include "tests/app/app_fixture.h"

namespace apptest {
namespace {

class Hotkeys : public AppTest {
  protected:
    // The main window with the desktop's own services, and the focus on a
    // window of another program.
    void start_desktop(std::vector<std::string> names) {
        other = x.create_window({900, 100, 300, 200}, 0x303030);
        x.focus(other);
        x.sync();
        app::MainAppOptions o;
        o.settings_path = settings;
        for (const auto& n : names)
            o.tools.push_back([this, n](const std::string& parent, shell::ToolHost& host) {
                auto t = std::make_unique<TestTool>(parent, host, n, journal);
                tools.push_back(t.get());
                return t;
            });
        app = std::make_unique<app::MainApp>(".", std::move(o));
        pump(300);
        x.focus(other);
        x.sync();
        auto k = platform::open_key_injector();
        ASSERT_TRUE(k) << k.error();
        keys = std::move(k).value();
    }
    void tap(const char* key) {
        ASSERT_TRUE(keys->key_down(key));
        ASSERT_TRUE(keys->key_up(key));
    }
    // Pumps Tk until cond holds or about two seconds have passed.
    bool pump_until(const std::function<bool()>& cond) {
        for (int i = 0; i < 40 && !cond(); ++i) pump(50);
        return cond();
    }
    std::size_t f5_presses_seen_by_other() {
        std::size_t n = 0;
        for (const auto& e : x.collect(0.2))
            if (e.kind == testing_x11::WindowEvent::KeyDown && e.window == other)
                ++n;
        return n;
    }

    testing_x11::TestDisplay x;
    unsigned long other = 0;
    std::unique_ptr<platform::KeySink> keys;
};

TEST_F(Hotkeys, F5TogglesTheCurrentToolWhileAnotherWindowHasTheFocusAndF9Quits) {
    start_desktop({"หนึ่ง", "สอง"});
    ASSERT_TRUE(log_text().empty()) << log_text();
    call({app->widgets().nb, "select", 1});
    pump(50);
    x.focus(other);
    x.sync();

    tap("f5");
    ASSERT_TRUE(pump_until([&] { return tools[1]->running; }));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"toggle สอง", "start สอง"}));
    EXPECT_EQ(f5_presses_seen_by_other(), 1u) << "the key still reaches the focused window";

    tap("f5");
    ASSERT_TRUE(pump_until([&] { return !tools[1]->running; }));

    journal.events.clear();
    tools[0]->running = true;
    tap("f9");
    ASSERT_TRUE(pump_until([&] { return root_gone(); }));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"shutdown หนึ่ง", "shutdown สอง"}));
    EXPECT_FALSE(tools[0]->running);
}

TEST_F(Hotkeys, TheKeysComeFromTheSettings) {
    write_settings(R"({"hotkey_toggle": "f6", "hotkey_quit": "f7"})");
    start_desktop({"หนึ่ง"});
    tap("f5");
    pump(300);
    EXPECT_TRUE(journal.events.empty());
    tap("f6");
    ASSERT_TRUE(pump_until([&] { return tools[0]->running; }));
    tap("f9");
    pump(300);
    EXPECT_FALSE(root_gone());
    tap("f7");
    ASSERT_TRUE(pump_until([&] { return root_gone(); }));
}

TEST_F(Hotkeys, AnUnknownKeyNameIsLoggedAndTheOtherHotkeyStillWorks) {
    write_settings(R"({"hotkey_quit": "no-such-key"})");
    start_desktop({"หนึ่ง"});
    pump(150);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_EQ(lines[0].rfind("ตั้งปุ่มลัดไม่สำเร็จ: ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" (ลองรันแบบ Administrator)"));
    tap("f5");
    ASSERT_TRUE(pump_until([&] { return tools[0]->running; }));
}

}  // namespace
}  // namespace apptest
