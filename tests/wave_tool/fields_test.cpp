// The tab's window-free rules: the field parser, seeded texts, stored regions,
// the automatic band, the monitor entries and the scan frame's strips.

#include <cmath>

#include <gtest/gtest.h>

#include "wave_tool/fields.h"
#include "wave_tool/scan_frame.h"

namespace {

using wave_tool::Monitor;
using wave_tool::Region;

TEST(FieldParser, RealFields) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"0.8", 0.8},   {" 1.5 ", 1.5},  {"\t2\n", 2.0},  {"-0.25", -0.25}, {"+3", 3.0},
        {".5", 0.5},    {"5.", 5.0},     {"1e2", 100.0},  {"2.5E-1", 0.25}, {"0", 0.0},
        {"1e-400", 0.0},
        // refused
        {"", {}},       {"  ", {}},      {"nan", {}},     {"NaN", {}},      {"inf", {}},
        {"-Infinity", {}}, {"1e999", {}}, {"0x10", {}},   {"1,5", {}},      {"1.2.3", {}},
        {"e5", {}},     {"1e", {}},      {".", {}},       {"- 1", {}},      {"1 2", {}},
        {"๑", {}},      {"1_000", {}},
    };
    for (const auto& c : cases) {
        auto got = wave_tool::parse_real_field(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << "\"" << c.text << "\"";
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.text;
        }
    }
}

TEST(FieldParser, WholeFieldsRefuseFractionsAndExponents) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"150", 150},   {" 90 ", 90},   {"-5", -5},     {"+7", 7},   {"0", 0},
        {"150.0", {}},  {"1e2", {}},    {"0.5", {}},    {"", {}},    {"nan", {}},
        {"99999999999999999999", {}},   {"12a", {}},    {"--1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(wave_tool::parse_int_field(c.text), c.want) << "\"" << c.text << "\"";
}

TEST(FieldParser, StartKeyIsTrimmedLowerCasedAndNeverEmpty) {
    EXPECT_EQ(wave_tool::parse_key_field("  E "), "e");
    EXPECT_EQ(wave_tool::parse_key_field("F1"), "f1");
    EXPECT_EQ(wave_tool::parse_key_field(""), std::nullopt);
    EXPECT_EQ(wave_tool::parse_key_field(" \t "), std::nullopt);
}

TEST(FieldErrors, RangesOfTheRunAndTheInjectorsKeyNames) {
    const std::string number = wave_tool::NUMBER_ERROR_TEXT;
    const std::string key = wave_tool::START_KEY_ERROR_TEXT;
    const std::string val_range = number + "\nความสว่างตัวอักษรขั้นต่ำ (0-255): 0 ถึง 255";
    const std::string loop_range = number + "\nดีเลย์ต่อรอบ (วินาที): 0 ถึง 5";
    struct Case {
        char kind;  // r real, w whole, k start key
        const char* key;
        const char* text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {'w', "val_min", "0", {}},
        {'w', "val_min", "255", {}},
        {'w', "val_min", "256", val_range},
        {'w', "val_min", "-1", val_range},
        {'w', "val_min", "9223372036854775807", val_range},
        {'w', "sat_max", "1000000000000", number + "\nความอิ่มสีสูงสุด (0-255): 0 ถึง 255"},
        {'w', "val_min", "150.0", number},
        {'r', "loop_delay", "5", {}},
        {'r', "loop_delay", "0", {}},
        {'r', "loop_delay", "1e300", loop_range},
        {'r', "loop_delay", "100000", loop_range},
        {'r', "loop_delay", "-0.01", loop_range},
        {'r', "loop_delay", "x", number},
        {'r', "key_delay_min", "2.5", number + "\nหน่วงระหว่างปุ่ม-ต่ำสุด (วินาที): 0 ถึง 2"},
        {'r', "hold_duration", "11", number + "\nกด E ค้างก่อนเริ่ม (วินาที): 0 ถึง 10"},
        {'r', "idle_retry_secs", "-1", {}},  // 0 or less: idle recovery off
        {'r', "max_wave_secs", "61", number + "\nเวลาทั้งเวฟต้องไม่เกิน (วินาที): 0 ถึง 60"},
        {'k', "hold_key", " E ", {}},
        {'k', "hold_key", "space", {}},
        {'k', "hold_key", "F1", {}},
        {'k', "hold_key", "escape", {}},
        {'k', "hold_key", "xyz", key},
        {'k', "hold_key", "ำ", key},  // the E key of a Thai layout
        {'k', "hold_key", "e e", key},
        {'k', "hold_key", "", key},
    };
    for (const auto& c : cases) {
        std::optional<std::string> got = c.kind == 'r'   ? wave_tool::real_field_error(c.key, c.text)
                                         : c.kind == 'w' ? wave_tool::whole_field_error(c.key, c.text)
                                                         : wave_tool::start_key_error(c.text);
        EXPECT_EQ(got, c.want) << c.key << "=\"" << c.text << "\"";
    }
}

TEST(SeedText, NumbersAndTexts) {
    EXPECT_EQ(wave_tool::seed_text(150), "150");
    EXPECT_EQ(wave_tool::seed_text(0.8), "0.8");
    EXPECT_EQ(wave_tool::seed_text(7.0), "7.0");
    EXPECT_EQ(wave_tool::seed_text(150.0), "150.0");
    EXPECT_EQ(wave_tool::seed_text(1), "1");
    EXPECT_EQ(wave_tool::seed_text("e"), "e");
    EXPECT_EQ(wave_tool::seed_text(nullptr), "");
    EXPECT_EQ(wave_tool::seed_text(true), "true");
}

TEST(StoredRegion, ChosenNotChosenAndMalformed) {
    using J = core::Json;
    auto full = J::parse(R"({"left":800,"top":900,"width":320,"height":110})");
    auto r = wave_tool::read_region(full);
    ASSERT_TRUE(r.region);
    EXPECT_EQ(*r.region, (Region{800, 900, 320, 110}));
    EXPECT_FALSE(r.malformed);
    for (const char* text : {"null", "{}"}) {
        auto n = wave_tool::read_region(J::parse(text));
        EXPECT_FALSE(n.region) << text;
        EXPECT_FALSE(n.malformed) << text;
    }
    for (const char* text : {R"({"left":1,"top":2,"width":3})", R"({"left":1,"top":2,"width":3.5,"height":4})",
                             R"({"left":"1","top":2,"width":3,"height":4})", R"([1,2,3,4])", R"("x")",
                             R"({"left":1,"top":2,"width":3,"height":99999999999})"}) {
        auto m = wave_tool::read_region(J::parse(text));
        EXPECT_FALSE(m.region) << text;
        EXPECT_TRUE(m.malformed) << text;
    }
}

TEST(RegionTexts, AutomaticChosenAndResult) {
    Region r{800, 900, 320, 110};
    EXPECT_EQ(wave_tool::region_text(std::nullopt), "พื้นที่จับภาพ: อัตโนมัติ (กลางจอด้านล่าง)");
    EXPECT_EQ(wave_tool::region_text(r), "พื้นที่: 320x110 @ (800,900)");
    EXPECT_EQ(wave_tool::result_region_text(std::nullopt), "พื้นที่แจ้งผล: ยังไม่ได้เลือก (ไม่บังคับ)");
    EXPECT_EQ(wave_tool::result_region_text(r), "แจ้งผล: 320x110 @ (800,900)");
    EXPECT_EQ(wave_tool::region_text(Region{-300, -5, 10, 20}), "พื้นที่: 10x20 @ (-300,-5)");
}

wave_tool::MonitorSource source(std::vector<Monitor> mons) {
    return [mons] { return core::Result<std::vector<Monitor>>(mons); };
}

TEST(AutoRegion, BandOfEachMonitor) {
    struct Case {
        Monitor mon;
        Region want;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080, true}, {384, 756, 1152, 280}},
        {{1920, 0, 2560, 1440, false}, {2432, 1007, 1536, 374}},
        {{0, 0, 1280, 720, true}, {256, 503, 768, 187}},
        {{-1920, 0, 1920, 1080, false}, {-1536, 756, 1152, 280}},
    };
    for (const auto& c : cases) EXPECT_EQ(wave_tool::auto_band(c.mon), c.want) << c.mon.width;
}

TEST(AutoRegion, IndexChoiceAndGuards) {
    Monitor desk{0, 0, 4480, 1440}, a{0, 0, 1920, 1080, true}, b{1920, 0, 2560, 1440};
    auto two = source({desk, a, b});
    Region first = wave_tool::auto_band(a), second = wave_tool::auto_band(b);
    struct Case {
        int idx;
        Region want;
    };
    for (const Case& c : {Case{1, first}, Case{2, second}, Case{0, first}, Case{-1, first}, Case{3, first}})
        EXPECT_EQ(wave_tool::auto_region(c.idx, two).value(), c.want) << c.idx;
    // Only the desktop entry: the desktop itself.
    EXPECT_EQ(wave_tool::auto_region(1, source({desk})).value(), wave_tool::auto_band(desk));
    EXPECT_FALSE(wave_tool::auto_region(1, source({})).ok());
    auto broken = [] { return core::Result<std::vector<Monitor>>(core::fail("no display")); };
    auto r = wave_tool::auto_region(1, broken);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no display");
}

TEST(MonitorEntries, LabelsFallbackAndDesktopOnly) {
    Monitor desk{0, 0, 4480, 1440}, a{0, 0, 1920, 1080, false}, b{1920, 0, 2560, 1440, true};
    auto e = wave_tool::monitor_entries(source({desk, a, b}));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], (wave_tool::MonitorEntry{1, "จอ 1 — 1920x1080", a}));
    EXPECT_EQ(e[1], (wave_tool::MonitorEntry{2, "จอ 2 — 2560x1440 (หลัก)", b}));

    const wave_tool::MonitorEntry fallback{1, "จอ 1", std::nullopt};
    auto broken = [] { return core::Result<std::vector<Monitor>>(core::fail("no display")); };
    EXPECT_EQ(wave_tool::monitor_entries(broken), std::vector{fallback});
    auto throws = []() -> core::Result<std::vector<Monitor>> { throw std::runtime_error("x"); };
    EXPECT_EQ(wave_tool::monitor_entries(throws), std::vector{fallback});
    EXPECT_EQ(wave_tool::monitor_entries(source({desk})), std::vector{fallback});
}

TEST(MonitorIndex, StoredForms) {
    using J = core::Json;
    EXPECT_EQ(wave_tool::read_monitor_index(std::nullopt), 1);
    EXPECT_EQ(wave_tool::read_monitor_index(J(2)), 2);
    EXPECT_EQ(wave_tool::read_monitor_index(J(2.9)), 2);
    EXPECT_EQ(wave_tool::read_monitor_index(J(" 3 ")), 3);
    EXPECT_EQ(wave_tool::read_monitor_index(J(0)), 0);
    EXPECT_EQ(wave_tool::read_monitor_index(J(nullptr)), std::nullopt);
    EXPECT_EQ(wave_tool::read_monitor_index(J("two")), std::nullopt);
    EXPECT_EQ(wave_tool::read_monitor_index(J::array()), std::nullopt);
}

TEST(ScanFrame, StripsCoverTheOutline) {
    // A region 800 x 120 at (560, 900): the outline drawn from (2, 2) to
    // (798, 118) with a 3-pixel line covers columns 1..799 and rows 1..119.
    auto s = wave_tool::scan_frame_strips(Region{560, 900, 800, 120});
    EXPECT_EQ(s[0], (Region{561, 901, 799, 3}));    // top
    EXPECT_EQ(s[1], (Region{561, 1017, 799, 3}));   // bottom: rows 117..119
    EXPECT_EQ(s[2], (Region{561, 901, 3, 119}));    // left
    EXPECT_EQ(s[3], (Region{1357, 901, 3, 119}));   // right: columns 797..799
    EXPECT_EQ(wave_tool::geometry_text(Region{560, 900, 800, 120}), "800x120+560+900");
    EXPECT_EQ(wave_tool::geometry_text(Region{-300, 20, 5, 6}), "5x6+-300+20");
    for (const auto& strip : wave_tool::scan_frame_strips(Region{0, 0, 1, 1})) {
        EXPECT_GE(strip.width, 1);
        EXPECT_GE(strip.height, 1);
    }
}

}  // namespace
