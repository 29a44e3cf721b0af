// The live loop against the fake screen, keys, hotkeys and layout switcher,
// on virtual time: the animation is drawn at the clock's time and judges the
// keys that reach it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "core/image_file.h"
#include "core/clock.h"
#include "fish_home.h"
#include "fishing/detector.h"
#include "fishing/loops.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_keys.h"
#include "platform/fake/fake_layout.h"
#include "platform/fake/fake_screen.h"
#include "wheel_render.h"

using platform::fake::KeyEvent;

namespace {

void learn_letters(const std::filesystem::path& home, const std::string& letters) {
    std::filesystem::create_directories(home / "letters");
    for (char c : letters)
        core::write_image((home / "letters" / (std::string(1, c) + ".png")), fishtest::letter_mask(c) * 255).ok();
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

int count_prefix(const std::vector<std::string>& ls, const std::string& p) {
    int n = 0;
    for (const auto& l : ls) n += l.rfind(p, 0) == 0;
    return n;
}

struct LiveRig {
    FishHome home;
    core::VirtualClock clock{100.0};
    platform::fake::FakeKeySink keys{clock};
    platform::fake::FakeScreen screen{clock, &keys};
    platform::fake::FakeHotkeyHook hook;
    platform::fake::FakeLayoutSwitcher layout{clock};
    double start = 100.0;
    double end = 105.0;                       // F9 held from here on
    std::function<void(double)> at_top;       // each F9 query, with the loop's time
    std::function<cv::Mat(double)> scene;     // the screen at a loop time (from start)

    std::string run(bool debug = false) {
        hook.set_held_script([this](const std::string& key) {
            const double t = clock.now();
            if (at_top) at_top(t - start);
            return key == "f9" && t >= end;
        });
        screen.draw([this](const platform::fake::FrameContext& ctx) { return scene(ctx.time - start); });
        fishing::LiveServices sv;
        sv.grabber = screen.factory();
        sv.hook = &hook;
        sv.keys = &keys;
        sv.layout = &layout;
        sv.clock = &clock;
        sv.paths = home.paths();
        std::ostringstream out;
        fishing::run_live(debug, sv, out);
        return out.str();
    }
};

}  // namespace

TEST(LiveLoop, BandAndRegionOfMonitorOne) {
    struct Case {
        platform::Monitor m;
        platform::Region region;
        int bx0, by0;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1080, true}, {576, 594, 768, 464}, 576, 594},
        {{1920, -200, 1920, 1080, false}, {2496, 394, 768, 464}, 576, 594},
        {{0, 0, 2560, 1440, true}, {768, 792, 1024, 619}, 768, 792},
    };
    for (const auto& c : cases) {
        const fishing::Band b = fishing::search_band(c.m);
        EXPECT_EQ(b.region, c.region);
        EXPECT_EQ(b.bx0, c.bx0);
        EXPECT_EQ(b.by0, c.by0);
    }
}

TEST(LiveLoop, PressKeyTapsWithTheHold) {
    core::VirtualClock clock(10.0);
    platform::fake::FakeKeySink keys(clock);
    fishing::press_key(keys, clock, "?");
    fishing::press_key(keys, clock, "a");
    const std::vector<KeyEvent> want = {{"shift", true, 10.0},  {"/", true, 10.0},    {"/", false, 10.05},
                                        {"shift", false, 10.05}, {"a", true, 10.05}, {"a", false, 10.1}};
    const auto got = keys.events();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].key, want[i].key);
        EXPECT_EQ(got[i].down, want[i].down);
        EXPECT_NEAR(got[i].time, want[i].time, 1e-9);
    }
}

TEST(LiveLoop, PlaysRoundsPressingInsideTheZoneAndEndsOnF9) {
    LiveRig rig;
    learn_letters(rig.home.dir, "KMR");
    fishtest::WheelAnimation anim({{'K', 100.0, 23.0, 0.0, 220.0, 4.0, {}, false},
                                   {'M', 250.0, 23.0, 40.0, -180.0, 4.0, {}, false},
                                   {'R', 10.0, 23.0, 200.0, 250.0, 4.0, {}, false}},
                                  fishtest::WheelScene{});
    std::size_t seen = 0;
    std::vector<std::pair<double, bool>> presses;  // time, inside the zone
    // The game takes a key into account this long after it arrives: the
    // delay the bot starts with.
    constexpr double GAME_DELAY = 0.12;
    rig.scene = [&](double t) {
        const auto ev = rig.keys.events();
        for (; seen < ev.size(); ++seen)
            if (ev[seen].down) {
                const double kt = ev[seen].time - rig.start + GAME_DELAY;
                presses.emplace_back(kt, anim.at(kt).in_zone);
                anim.press(ev[seen].key[0], kt);
            }
        return anim.frame(t);
    };
    rig.end = rig.start + 14.0;
    const auto out = lines(rig.run());
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "screen 1920x1080  templates=['K', 'M', 'R']");
    EXPECT_EQ(out[1], "F8 = เปิด/ปิดบอท | F9 = ออก   (เริ่มที่สถานะ: เปิด)");
    EXPECT_EQ(out.back(), "ออกจากโปรแกรม");
    EXPECT_EQ(count_prefix(out, "เจอ minigame ที่ ("), 3) << "each round's wheel is found anew";
    EXPECT_EQ(rig.layout.calls().size(), 3u);
    EXPECT_EQ(count_prefix(out, "กด '"), static_cast<int>(presses.size()));
    EXPECT_EQ(count_prefix(out, "จับได้! (ดีเลย์ รอบ 1: 0.12s ใช้ได้)"), 3);
    ASSERT_EQ(presses.size(), 3u);
    for (const auto& [t, in] : presses) EXPECT_TRUE(in) << "press at " << t;
    std::string sent;
    for (const auto& e : rig.keys.events())
        if (e.down) sent += e.key;
    EXPECT_EQ(sent, "kmr");
    EXPECT_TRUE(rig.hook.registered().empty()) << "F8 is unregistered when the loop ends";
    EXPECT_TRUE(rig.keys.held().empty());
}

TEST(LiveLoop, OneFrameWithoutTheWheelSwitchesTheLayoutAgain) {
    LiveRig rig;
    fishtest::WheelScene s;
    int frame = 0;
    rig.scene = [&](double) {
        s.wheel = frame++ != 20;
        return fishtest::render_wheel(s);
    };
    rig.end = rig.start + 0.6;
    // A switch that fails changes nothing: the line is printed all the same.
    rig.layout.set_failure("no US layout");
    const auto out = lines(rig.run());
    EXPECT_EQ(count_prefix(out, "เจอ minigame ที่ (959,858) (สลับ layout เกมเป็น EN แล้ว)"), 2);
    EXPECT_EQ(rig.layout.calls().size(), 2u);
}

TEST(LiveLoop, QuestionMarkNoticeOnceAndNoPress) {
    LiveRig rig;
    learn_letters(rig.home.dir, "K");
    std::filesystem::copy_file(rig.home.dir / "letters" / "K.png", rig.home.dir / "letters" / "x.png");
    core::write_image((rig.home.dir / "letters" / "QMARK.png"), fishtest::letter_mask('?') * 255).ok();
    fishtest::WheelScene s;
    rig.scene = [&](double t) {
        s.letter = t < 1.0 || (t > 1.5 && t < 3.0) ? '?' : (t < 1.5 ? '\0' : 'K');
        s.fish = std::fmod(200.0 * t, 360.0);
        return fishtest::render_wheel(s);
    };
    rig.end = rig.start + 3.5;
    const auto out = lines(rig.run());
    EXPECT_EQ(count_prefix(out, "เจอปุ่ม '?' — ไม่กด รอจนเปลี่ยนเป็นตัวอักษรอังกฤษ"), 1);
    for (const auto& e : rig.keys.events()) EXPECT_NE(e.key, "shift");
}

TEST(LiveLoop, LettersPutIntoTheFolderAreReloadedEveryThreeSeconds) {
    LiveRig rig;
    fishtest::WheelScene s;
    s.letter = 'K';
    rig.scene = [&](double t) {
        s.fish = std::fmod(200.0 * t, 360.0);
        return fishtest::render_wheel(s);
    };
    bool written = false;
    rig.at_top = [&](double t) {
        if (!written && t > 0.5) {
            learn_letters(rig.home.dir, "K");
            written = true;
        }
    };
    rig.end = rig.start + 6.0;
    (void)rig.run();
    // The first unread frame reloads at once (nothing there yet); the next
    // reload comes more than 3 s later, and only then can K be pressed.
    const auto ev = rig.keys.events();
    ASSERT_FALSE(ev.empty());
    EXPECT_GT(ev.front().time - rig.start, 3.0);
}

TEST(LiveLoop, SwitchedOffGrabsNothingAndDropsThePendingCheck) {
    LiveRig rig;
    learn_letters(rig.home.dir, "K");
    fishtest::WheelScene s;
    s.letter = 'K';
    double first_press = -1;
    rig.scene = [&](double t) {
        s.fish = std::fmod(220.0 * t, 360.0);
        return fishtest::render_wheel(s);
    };
    int grabs_while_off = -1;
    rig.at_top = [&](double t) {
        if (first_press < 0 && !rig.keys.events().empty()) {
            first_press = t;
            rig.hook.press("f8");  // off, with the catch check pending
            grabs_while_off = static_cast<int>(rig.screen.grabbed().size());
        }
        if (first_press > 0 && t > first_press + 3.0 && t < first_press + 3.02) {
            EXPECT_EQ(static_cast<int>(rig.screen.grabbed().size()), grabs_while_off);
            rig.hook.press("f8");
            rig.end = rig.start + t + 1.0;  // too soon to judge any later press
        }
    };
    rig.end = rig.start + 6.0;
    const auto out = lines(rig.run());
    ASSERT_GT(first_press, 0);
    EXPECT_LT(first_press + 3.5, 6.0);
    EXPECT_EQ(count_prefix(out, "บอท: ปิด"), 1);
    EXPECT_EQ(count_prefix(out, "บอท: เปิด"), 1);
    // Judged after the pause the press would have been a miss at once; it is
    // dropped instead, and the delays stay as they were.
    EXPECT_EQ(count_prefix(out, "'K' กดไม่ติด"), 0);
    EXPECT_FALSE(std::filesystem::exists(rig.home.dir / "latency.txt"));
}

TEST(LiveLoop, AFailingGrabEndsTheLoopWithTheHotkeyRemoved) {
    LiveRig rig;
    rig.scene = [](double) { return fishtest::render_wheel(fishtest::WheelScene{}); };
    rig.at_top = [&](double t) {
        if (t > 0.2) rig.screen.set_grab_failure("display gone");
    };
    EXPECT_THROW(rig.run(), std::runtime_error);
    EXPECT_TRUE(rig.hook.registered().empty());
}

// Named by the whole second of the wall clock (the loop's own clock starts
// again at every boot), an image of the same second beside the one before.
TEST(LiveLoop, DebugImagesAreNamedByTheWholeSecond) {
    LiveRig rig;  // its wall clock starts at 1.7e9
    learn_letters(rig.home.dir, "K");
    fishtest::WheelScene s;
    s.letter = 'K';
    rig.scene = [&](double t) {
        s.fish = std::fmod(220.0 * t, 360.0);
        return fishtest::render_wheel(s);
    };
    rig.end = rig.start + 3.0;
    (void)rig.run(true);
    const auto ev = rig.keys.events();
    ASSERT_FALSE(ev.empty());
    const auto stem = "press_" + std::to_string(static_cast<long long>(ev.front().time - 100.0 + 1.7e9));
    EXPECT_TRUE(std::filesystem::exists(rig.home.dir / "debug" / (stem + ".png"))) << stem;
    // The same run again, the image of that second already there: it stays.
    LiveRig again;
    learn_letters(again.home.dir, "K");
    std::filesystem::create_directories(again.home.dir / "debug");
    std::ofstream(again.home.dir / "debug" / (stem + ".png")) << "earlier";
    again.scene = rig.scene;
    again.end = again.start + 3.0;
    (void)again.run(true);
    EXPECT_EQ(std::filesystem::file_size(again.home.dir / "debug" / (stem + ".png")), 7u);
    EXPECT_TRUE(std::filesystem::exists(again.home.dir / "debug" / (stem + "_2.png")));
}

TEST(PressDecision, GatingTable) {
    FishHome home;
    fishing::Detector d(1920, 1080, home.paths());
    fishing::Angles zone;
    for (int k = -20; k <= 20; ++k) zone.push_back(100.0 + k);
    auto ready = [&] {
        d.round_rotation = 200.0;
        d.letter_streak = 5;
        d.last_omega = 200.0;
    };
    fishing::WheelReading r;
    r.zone_angles = zone;
    r.letter = "K";
    struct Case {
        const char* name;
        std::optional<std::string> letter;
        bool ready;
        double t, last;
        std::optional<double> pred;
        bool press;
    };
    const std::vector<Case> cases = {
        {"all set", "K", true, 10.0, 9.0, 100.0, true},
        {"no letter", std::nullopt, true, 10.0, 9.0, 100.0, false},
        {"question mark", "?", true, 10.0, 9.0, 100.0, false},
        {"not ready", "K", false, 10.0, 9.0, 100.0, false},
        {"cooldown exactly 0.9", "K", true, 1.0, 0.1, 100.0, false},
        {"cooldown just over 0.9", "K", true, 1.0, 0.0999, 100.0, true},
        {"not in zone", "K", true, 10.0, 9.0, 120.0, false},
        {"no prediction", "K", true, 10.0, 9.0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        d.round_rotation = 0.0;
        d.letter_streak = 0;
        if (c.ready) ready();
        r.letter = c.letter;
        EXPECT_EQ(fishing::should_press(r, d, c.pred, c.t, c.last), c.press) << c.name;
    }
}
