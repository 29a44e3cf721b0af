// The tab as built: its widgets and variables read back through Tk, the
// monitor chooser, the field collection and the advanced dialog.

#include "tab_fixture.h"

namespace {

using tabtest::TabTest;
using J = core::Json;

TEST_F(TabTest, LayoutTextsAndLooks) {
    build(J{{"hotkey_toggle", "f6"}});
    const auto& w = tab->widgets();
    EXPECT_EQ(tab->name(), "นั่งสมาธิ");
    EXPECT_EQ(cget(w.start_btn, "-text"), "▶  เริ่มนั่งสมาธิ   ·   F5");
    EXPECT_EQ(cget(w.start_btn, "-background"), "#53d6bd");
    EXPECT_EQ(call({"winfo", "class", w.start_btn}), "Button");
    EXPECT_EQ(cget(w.status_lbl, "-text"), "●  พร้อมเริ่ม — หยุดอยู่");
    EXPECT_EQ(cget(w.status_lbl, "-foreground"), shell::color("muted"));
    EXPECT_EQ(cget(w.help_lbl, "-text"),
              "ใช้งาน: เข้าเกม ยืนหน้าจุดนั่งสมาธิ แล้วกด F5\nเลือกจอเกมให้ถูกต้อง แล้วใช้ค่าพื้นฐานด้านล่างได้เลย");
    EXPECT_EQ(cget(w.box, "-text"), "จอเกมและจังหวะกด");
    EXPECT_EQ(cget(w.region_lbl, "-text"), "พื้นที่จับภาพ: อัตโนมัติ (กลางจอด้านล่าง)");
    // The key-gap row reads, from the left: label, lower bound, "ถึง", upper bound.
    int x_min = std::stoi(call({"winfo", "x", w.delay_min_entry}));
    int x_max = std::stoi(call({"winfo", "x", w.delay_max_entry}));
    EXPECT_LT(x_min, x_max);
    // The pick button stands left of the automatic one at the right edge.
    EXPECT_LT(std::stoi(call({"winfo", "x", w.pick_btn})), std::stoi(call({"winfo", "x", w.auto_btn})));
    // The options section starts closed, its buttons two by two.
    EXPECT_FALSE(tab->options_section().is_open());
    EXPECT_EQ(call({"winfo", "ismapped", w.options_inner}), "0");
    EXPECT_EQ(cget(w.test_btn, "-text"), "ทดสอบตรวจจับ");
    EXPECT_EQ(cget(w.learned_btn, "-text"), "ดูตัวที่สอนแล้ว");
    auto grid = [&](const std::string& b) {
        auto info = tk::call({"grid", "info", b}).elements();
        std::string row, col;
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i].str() == "-row") row = info[i + 1].str();
            if (info[i].str() == "-column") col = info[i + 1].str();
        }
        return row + "," + col;
    };
    EXPECT_EQ(grid(w.undo_btn), "1,0");
    EXPECT_EQ(grid(w.learned_btn), "1,1");
    // Building writes nothing.
    EXPECT_EQ(host->saves, 0);
    EXPECT_TRUE(host->log_lines().empty());
}

TEST_F(TabTest, FieldsAreSeededFromTheSettings) {
    struct Case {
        J over;
        std::map<std::string, std::string> texts;  // variable -> text
        bool teach;
    };
    const Case cases[] = {
        {J::object(),
         {{"val_min", "150"}, {"sat_max", "90"}, {"key_delay_min", "0.08"}, {"key_delay_max", "0.2"},
          {"loop_delay", "0.05"}, {"hold_key", "e"}, {"after_delay", "0.3"}, {"idle_retry_secs", "1.5"},
          {"max_wave_secs", "7.0"}, {"hold", "0.8"}},
         false},
        {J{{"hold_duration", 1}, {"val_min", 150.0}, {"max_wave_secs", 9.5}, {"teach_pd", true}},
         {{"hold", "1"}, {"val_min", "150.0"}, {"max_wave_secs", "9.5"}},
         true},
        {J{{"teach_confuse", false}, {"teach_pd", true}}, {}, false},
        {J{{"teach_confuse", true}}, {}, true},
        // Hand-edited values of the wrong type are shown as they are and refused only on use.
        {J{{"val_min", "abc"}, {"hold_duration", J::array({1})}, {"hold_key", nullptr}, {"teach_confuse", "yes"}},
         {{"val_min", "abc"}, {"hold", "[1]"}, {"hold_key", ""}},
         true},
    };
    for (const auto& c : cases) {
        build(c.over);
        for (const auto& [k, text] : c.texts) {
            std::string v = k == "hold" ? tab->hold_var() : tab->adv_var(k);
            EXPECT_EQ(var(v), text) << k << " in " << c.over.dump();
        }
        EXPECT_EQ(tk::get_var(tab->bool_vars().teach_confuse).to_bool(), c.teach) << c.over.dump();
        EXPECT_EQ(host->settings.contains("max_wave_secs"), c.over.contains("max_wave_secs"));
        EXPECT_TRUE(tk::get_var(tab->bool_vars().do_hold).to_bool());
        EXPECT_FALSE(tk::get_var(tab->bool_vars().show_mask).to_bool());
        tab.reset();
    }
}

TEST_F(TabTest, MonitorShownAtBuild) {
    struct Case {
        J over;
        std::vector<platform::Monitor> mons;
        int want_idx;
        std::string shown;
        bool logged;
    };
    auto two = tabtest::two_monitors();
    std::vector<platform::Monitor> desktop_only{two[0]};
    const Case cases[] = {
        {J::object(), two, 1, "จอ 1 — 1920x1080 (หลัก)", false},
        {J{{"vesk_monitor", 2}}, two, 2, "จอ 2 — 2560x1440", false},
        {J{{"vesk_monitor", 0}}, two, 0, "จอ 1 — 1920x1080 (หลัก)", false},
        {J{{"vesk_monitor", 7}}, two, 7, "จอ 1 — 1920x1080 (หลัก)", false},
        {J{{"vesk_monitor", "two"}}, two, 1, "จอ 1 — 1920x1080 (หลัก)", true},
        {J{{"vesk_monitor", nullptr}}, two, 1, "จอ 1 — 1920x1080 (หลัก)", true},
        {J::object(), desktop_only, 1, "จอ 1", false},
    };
    for (const auto& c : cases) {
        build(c.over, c.mons);
        EXPECT_EQ(tab->monitor_idx(), c.want_idx) << c.over.dump();
        EXPECT_EQ(call({tab->widgets().mon_cb, "get"}), c.shown) << c.over.dump();
        EXPECT_EQ(tab_lines().size(), c.logged ? 1u : 0u) << c.over.dump();
        tab.reset();
    }
}

TEST_F(TabTest, ChoosingAMonitorResetsTheRegionAndHighlightsIt) {
    build(J{{"region", J{{"left", 1}, {"top", 2}, {"width", 30}, {"height", 40}}},
            {"result_region", J{{"left", 5}, {"top", 6}, {"width", 70}, {"height", 80}}}});
    EXPECT_EQ(cget(tab->widgets().region_lbl, "-text"), "พื้นที่: 30x40 @ (1,2)");
    call({tab->widgets().mon_cb, "current", 1});
    call({"event", "generate", tab->widgets().mon_cb, "<<ComboboxSelected>>"});
    tk::update();
    EXPECT_EQ(tab->monitor_idx(), 2);
    EXPECT_EQ(host->saved["vesk_monitor"], 2);
    EXPECT_TRUE(host->saved["region"].is_null());
    EXPECT_EQ(host->saved["result_region"]["width"], 70);
    EXPECT_EQ(cget(tab->widgets().region_lbl, "-text"), "พื้นที่จับภาพ: อัตโนมัติ (กลางจอด้านล่าง)");
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"เลือกจอเกม: จอ 2 — 2560x1440 (ใช้พื้นที่อัตโนมัติของจอนี้)"});

    // The cover lies over the whole second monitor and goes after 1.4 s.
    auto covers = [] {
        std::vector<std::string> out;
        for (const auto& c : tk::call({"winfo", "children", "."}).elements())
            if (c.str().find("vesk_flash") != std::string::npos) out.push_back(c.str());
        return out;
    };
    auto shown = covers();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(cget(shown[0] + ".l", "-text"), "จอ 2\n▼ เกมอยู่จอนี้ ▼");
    EXPECT_EQ(call({"wm", "geometry", shown[0]}), "2560x1440+1920+0");
    EXPECT_TRUE(pump_until([&] { return covers().empty(); }, 4000));

    // The highlight button only highlights.
    int saves = host->saves;
    host->clear_log();
    call({tab->widgets().flash_btn, "invoke"});
    EXPECT_EQ(covers().size(), 1u);
    EXPECT_EQ(host->saves, saves);
    EXPECT_TRUE(host->log_lines().empty());

    // Nothing selected: nothing happens.
    call({tab->widgets().mon_cb, "set", ""});
    tab->_on_monitor_select(false);
    EXPECT_EQ(host->saves, saves);
    EXPECT_TRUE(host->log_lines().empty());
}

TEST_F(TabTest, TheFallbackEntryStoresMonitorOneWithoutHighlight) {
    wave_tool::VeskToolEnv env;
    env.monitors = [] { return core::Result<std::vector<platform::Monitor>>(core::fail("no display")); };
    build(J::object(), {}, std::move(env));
    EXPECT_EQ(call({tab->widgets().mon_cb, "get"}), "จอ 1");
    tab->_on_monitor_select(false);
    EXPECT_EQ(host->saved["vesk_monitor"], 1);
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"เลือกจอเกม: จอ 1 (ใช้พื้นที่อัตโนมัติของจอนี้)"});
    for (const auto& c : tk::call({"winfo", "children", "."}).elements())
        EXPECT_EQ(c.str().find("vesk_flash"), std::string::npos);
}

TEST_F(TabTest, AHighlightThatFailsLeavesNoCover) {
    build();
    tab->_flash_monitor(platform::Monitor{0, 0, -5, 10}, "x");
    auto lines = tab_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ไฮไลต์จอไม่ได้: TclError('", 0), 0u) << lines[0];
    for (const auto& c : tk::call({"winfo", "children", "."}).elements())
        EXPECT_EQ(c.str().find("vesk_flash"), std::string::npos);
}

TEST_F(TabTest, AutomaticRegionAndStoredRegions) {
    build(J{{"region", J{{"left", 1}, {"top", 2}, {"width", 30}, {"height", 40}}}});
    EXPECT_EQ(tab->_capture_region(), (platform::Region{1, 2, 30, 40}));
    call({tab->widgets().auto_btn, "invoke"});
    EXPECT_TRUE(host->saved["region"].is_null());
    EXPECT_EQ(cget(tab->widgets().region_lbl, "-text"), "พื้นที่จับภาพ: อัตโนมัติ (กลางจอด้านล่าง)");
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"ใช้พื้นที่อัตโนมัติ: 1152x280 @ (384,756)"});
    EXPECT_EQ(tab->_capture_region(), (platform::Region{384, 756, 1152, 280}));

    // A hand-edited region that is no region counts as not chosen, with one line.
    host->settings.set("region", J{{"left", 1}, {"top", "x"}});
    host->settings.set("result_region", J::array());
    host->clear_log();
    EXPECT_EQ(tab->_region_text(), "พื้นที่จับภาพ: อัตโนมัติ (กลางจอด้านล่าง)");
    EXPECT_EQ(tab->_capture_region(), (platform::Region{384, 756, 1152, 280}));
    EXPECT_EQ(tab->_result_region_text(), "พื้นที่แจ้งผล: ยังไม่ได้เลือก (ไม่บังคับ)");
    EXPECT_EQ(tab->result_region(), std::nullopt);
    EXPECT_EQ(tab_lines().size(), 2u);
}

TEST_F(TabTest, AutomaticRegionWithoutMonitorsSaysSo) {
    build();
    monitor_list.clear();
    call({tab->widgets().auto_btn, "invoke"});
    EXPECT_TRUE(host->saved["region"].is_null());
    auto lines = tab_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("อ่านรายการจอไม่ได้: ", 0), 0u);
    EXPECT_THROW(tab->_capture_region(), std::runtime_error);
}

TEST_F(TabTest, CollectStoresInOrderAndStopsAtTheFirstBadField) {
    build();
    set(tab->hold_var(), "1.25");
    set(tab->adv_var("val_min"), " 140 ");
    set(tab->adv_var("sat_max"), "80");
    set(tab->adv_var("key_delay_min"), "0.1");
    set(tab->adv_var("key_delay_max"), "0.05");  // reversed: stored as typed
    set(tab->adv_var("loop_delay"), "x");
    set(tab->adv_var("after_delay"), "0.9");
    tk::set_var(tab->bool_vars().dry_run, 1);
    EXPECT_FALSE(tab->_collect());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, wave_tool::BoxKind::error);
    EXPECT_EQ(boxes[0].title, "ผิดพลาด");
    EXPECT_EQ(boxes[0].text, "กรอกตัวเลขให้ถูกต้อง");
    auto s = host->settings.snapshot();
    EXPECT_EQ(s["hold_duration"], 1.25);
    EXPECT_EQ(s["val_min"], 140);
    EXPECT_TRUE(s["val_min"].is_number_integer());
    EXPECT_EQ(s["sat_max"], 80);
    EXPECT_EQ(s["key_delay_min"], 0.1);
    EXPECT_EQ(s["key_delay_max"], 0.05);
    EXPECT_EQ(s["loop_delay"], 0.05);   // unchanged from here on
    EXPECT_EQ(s["after_delay"], 0.3);
    EXPECT_EQ(s["dry_run"], false);
    EXPECT_EQ(host->saves, 0);

    set(tab->adv_var("loop_delay"), "0.07");
    set(tab->adv_var("hold_key"), "  E ");
    EXPECT_TRUE(tab->_collect());
    EXPECT_EQ(host->saves, 1);
    auto saved = host->saved;
    EXPECT_EQ(saved["loop_delay"], 0.07);
    EXPECT_EQ(saved["hold_key"], "e");
    EXPECT_EQ(saved["after_delay"], 0.9);
    EXPECT_EQ(saved["max_wave_secs"], 7.0);
    EXPECT_TRUE(saved["max_wave_secs"].is_number_float());
    EXPECT_EQ(saved["dry_run"], true);
    for (const char* k : {"save_fails", "do_hold", "repress_start", "teach_confuse", "show_mask", "close_menu"})
        EXPECT_TRUE(saved[k].is_boolean()) << k;
}

TEST_F(TabTest, CollectRefusals) {
    struct Case {
        const char* var;
        const char* text;
    };
    const Case cases[] = {{"val_min", "150.0"}, {"sat_max", "1e2"}, {"val_min", "0.5"},
                          {"key_delay_max", "nan"}, {"idle_retry_secs", "inf"}, {"hold_key", "   "},
                          {"max_wave_secs", ""}, {"hold", "1,5"}};
    for (const auto& c : cases) {
        build();
        set(std::string(c.var) == "hold" ? tab->hold_var() : tab->adv_var(c.var), c.text);
        boxes.clear();
        EXPECT_FALSE(tab->_collect()) << c.var << "=" << c.text;
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(host->saves, 0);
        tab.reset();
    }
}

TEST_F(TabTest, OutOfRangeNumbersAndUnknownStartKeysAreRefused) {
    const std::string number = wave_tool::NUMBER_ERROR_TEXT;
    struct Case {
        const char* var;
        const char* text;
        std::string box;
    };
    const Case cases[] = {
        {"val_min", "256", number + "\nความสว่างตัวอักษรขั้นต่ำ (0-255): 0 ถึง 255"},
        {"sat_max", "9223372036854775807", number + "\nความอิ่มสีสูงสุด (0-255): 0 ถึง 255"},
        {"loop_delay", "1e300", number + "\nดีเลย์ต่อรอบ (วินาที): 0 ถึง 5"},
        {"key_delay_max", "1e300", number + "\nหน่วงระหว่างปุ่ม-สูงสุด (วินาที): 0 ถึง 2"},
        {"hold", "100000", number + "\nกด E ค้างก่อนเริ่ม (วินาที): 0 ถึง 10"},
        {"hold_key", "xyz", wave_tool::START_KEY_ERROR_TEXT},
        {"hold_key", "ำ", wave_tool::START_KEY_ERROR_TEXT},
        {"hold_key", "e e", wave_tool::START_KEY_ERROR_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.text);
        build();
        const bool hold = std::string(c.var) == "hold";
        const std::string key = hold ? "hold_duration" : c.var;
        const auto before = host->settings.value(key, nullptr);
        set(hold ? tab->hold_var() : tab->adv_var(c.var), c.text);
        boxes.clear();
        EXPECT_FALSE(tab->_collect());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, wave_tool::BoxKind::error);
        EXPECT_EQ(boxes[0].title, "ผิดพลาด");
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(host->settings.value(key, nullptr), before);
        EXPECT_EQ(host->saves, 0);
        tab.reset();
    }
}

TEST_F(TabTest, AStoredValueOutOfRangeIsShownForCorrection) {
    build({{"loop_delay", 1e300}, {"hold_key", "ำ"}});
    EXPECT_EQ(var(tab->adv_var("loop_delay")), "1e+300");
    EXPECT_EQ(var(tab->adv_var("hold_key")), "ำ");
    tab->start();
    EXPECT_FALSE(tab->is_running());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, std::string(wave_tool::NUMBER_ERROR_TEXT) + "\nดีเลย์ต่อรอบ (วินาที): 0 ถึง 5");
    set(tab->adv_var("loop_delay"), "0.05");
    EXPECT_FALSE(tab->_collect());
    EXPECT_EQ(boxes.back().text, wave_tool::START_KEY_ERROR_TEXT);
    set(tab->adv_var("hold_key"), "E");
    EXPECT_TRUE(tab->_collect());
    EXPECT_EQ(host->saved["hold_key"], "e");
    EXPECT_EQ(host->saved["loop_delay"], 0.05);
}

TEST_F(TabTest, ASaveThatFailsIsOneLineInTheLogAndTheBox) {
    build();
    // A settings path that is a folder cannot be replaced, even by root.
    const tabtest::fs::path folder = tabtest::home() / "settings-as-folder";
    tabtest::fs::create_directories(folder);
    host->file = folder;
    const std::string prefix = "บันทึกไฟล์ตั้งค่าไม่สำเร็จ (ค่าใหม่จะหายเมื่อปิดโปรแกรม): ";

    set(tab->adv_var("loop_delay"), "0.07");
    tab->_apply_advanced();
    auto lines = tab_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), prefix.size());  // says why
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, wave_tool::BoxKind::error);
    EXPECT_EQ(boxes[0].title, "ผิดพลาด");
    EXPECT_EQ(boxes[0].text, lines[0]);
    EXPECT_EQ(host->settings.value("loop_delay", nullptr), 0.07);  // kept for this session

    // A start goes on with the values in memory and says the same, once.
    host->clear_log();
    tab->start();
    EXPECT_TRUE(tab->is_running());
    tab->stop();
    lines = tab_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u);
    EXPECT_EQ(lines[1], "เริ่มทำงาน");
    EXPECT_EQ(boxes.size(), 1u);

    // Once the file can be written, the save is reported as before.
    host->file = tabtest::home() / "settings-ok.json";
    host->clear_log();
    tab->_apply_advanced();
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"บันทึกการตั้งค่าขั้นสูงแล้ว"});
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(tabtest::fs::is_regular_file(tabtest::home() / "settings-ok.json"));
}

TEST_F(TabTest, TypingChangesNoSetting) {
    build();
    auto before = host->settings.snapshot();
    call({tab->widgets().hold_entry, "insert", "end", "5"});
    tk::set_var(tab->bool_vars().show_mask, 1);
    tk::update();
    EXPECT_EQ(host->settings.snapshot(), before);
    EXPECT_EQ(host->saves, 0);
}

TEST_F(TabTest, AdvancedDialogIsOneWindowSharingTheTabsFields) {
    build();
    tab->open_advanced();
    std::string w = tab->adv_win();
    ASSERT_TRUE(tk::window_exists(w));
    EXPECT_EQ(call({"wm", "title", w}), "ตั้งค่าขั้นสูง — นั่งสมาธิ");
    EXPECT_EQ(call({"wm", "resizable", w}), "0 0");
    EXPECT_EQ(cget(tab->result_region_lbl(), "-text"), "พื้นที่แจ้งผล: ยังไม่ได้เลือก (ไม่บังคับ)");
    EXPECT_EQ(cget(tab->bench_btn(), "-text"), "เปิด Benchmark ในตัว");
    tab->open_advanced();
    EXPECT_EQ(tab->adv_win(), w);

    // Field rows: label and entry on the shared variables, in the dialog's order.
    std::vector<std::string> labels, vars;
    std::function<void(const std::string&)> walk = [&](const std::string& p) {
        for (const auto& c : tk::call({"winfo", "children", p}).elements()) {
            std::string cls = call({"winfo", "class", c});
            if (cls == "TEntry") vars.push_back(cget(c.str(), "-textvariable"));
            if (cls == "TLabel" && cget(c.str(), "-width") == "30") labels.push_back(cget(c.str(), "-text"));
            walk(c.str());
        }
    };
    walk(w);
    std::vector<std::string> want_vars;
    for (const char* k : {"val_min", "sat_max", "key_delay_min", "key_delay_max", "max_wave_secs", "loop_delay",
                          "hold_key", "after_delay", "idle_retry_secs"})
        want_vars.push_back(tab->adv_var(k));
    EXPECT_EQ(vars, want_vars);
    EXPECT_EQ(labels.front(), "ความสว่างตัวอักษรขั้นต่ำ (0-255)");
    EXPECT_EQ(labels.back(), "กด E ซ้ำถ้าคลื่นหายเกิน (วินาที)");

    // The tab's key-gap entry and the dialog's show one text.
    call({tab->widgets().delay_min_entry, "delete", 0, "end"});
    call({tab->widgets().delay_min_entry, "insert", 0, "0.11"});
    EXPECT_EQ(var(tab->adv_var("key_delay_min")), "0.11");

    // Save stays open and logs; a closed dialog is built again with the typed text.
    tab->_apply_advanced();
    EXPECT_EQ(tab_lines().back(), "บันทึกการตั้งค่าขั้นสูงแล้ว");
    EXPECT_EQ(host->saved["key_delay_min"], 0.11);
    EXPECT_TRUE(tk::window_exists(w));
    call({"destroy", w});
    tab->open_advanced();
    EXPECT_NE(tab->adv_win(), w);
    EXPECT_TRUE(tk::window_exists(tab->adv_win()));
}

}  // namespace
