// End to end on a virtual display: the test game's window plays the wheel
// animation with known truth and judges the key presses it receives by their
// time, while `tarnwick-fish live` plays it as a separate process with learnt
// letters; the bot is switched off with F8 for one round.

#include <gtest/gtest.h>


#include <cmath>
#include <iostream>
#include <regex>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "fish_home.h"
#include "fishing/cluster.h"
#include "play_harness.h"
#include "slow_build.h"

TEST(LiveEndToEnd, BotPlaysTheWindowAndPressesInsideTheZone) {
    if (fishtest::SLOW_BUILD) GTEST_SKIP() << "the bot's timing cannot hold under a sanitizer";
    FishHome home;
    const std::string letters = "KMRADFGHJL";
    std::filesystem::create_directories(home.dir / "letters");
    for (char c : letters)
        cv::imwrite((home.dir / "letters" / (std::string(1, c) + ".png")).string(), fishtest::letter_mask(c) * 255);
    std::filesystem::create_directories(home.dir / "no-fonts");

    // Ten rounds for the bot, and an eleventh (index 5) played while it is off.
    std::vector<fishtest::WheelRound> rounds;
    const double speeds[] = {140, -130, 150, -160, 120, 140, -150, 130, 160, -140, 150};
    for (int i = 0; i < 11; ++i) {
        fishtest::WheelRound r;
        r.letter = i == 5 ? 'K' : letters[static_cast<std::size_t>(i < 5 ? i : i - 1)];
        r.zone_centre = std::fmod(40.0 + 73.0 * i, 360.0);
        r.zone_half = 23.0;
        r.start = std::fmod(r.zone_centre + 180.0, 360.0);
        r.speed = speeds[i];
        r.length = i == 5 ? 3.0 : 6.0;
        rounds.push_back(r);
    }

    fishtest::PlayConfig cfg;
    cfg.rounds = rounds;
    cfg.home = home.dir;
    cfg.env = {"TARNWICK_FONT_DIR=" + (home.dir / "no-fonts").string()};
    // Off for the sixth round: F8 as it begins, F8 again as it ends.
    bool off_sent = false, on_sent = false;
    cfg.on_frame = [&](double t, fishtest::PlayControl& c) {
        if (!off_sent && c.animation().round_start(5) - 0.3 <= t) {
            c.tap_f8();
            off_sent = true;
        }
        if (off_sent && !on_sent && t >= c.animation().round_start(6) - 0.3) {
            c.tap_f8();
            on_sent = true;
        }
    };
    const auto res = fishtest::play(cfg);

    ASSERT_TRUE(res.exit_status) << "F9 did not end the bot";
    EXPECT_EQ(*res.exit_status, 0) << res.err;
    const std::string& out = res.out;
    EXPECT_NE(out.find("ออกจากโปรแกรม"), std::string::npos) << out;
    EXPECT_NE(out.find("บอท: ปิด"), std::string::npos);

    // Per bot round: a press inside the zone with the centre letter.
    int rounds_in_zone = 0;
    for (int i = 0; i < static_cast<int>(rounds.size()); ++i) {
        if (i == 5) continue;
        for (const auto& p : res.presses)
            if (p.at_key.visible && p.at_key.round == i && p.at_key.in_zone && p.ch == rounds[static_cast<std::size_t>(i)].letter) {
                ++rounds_in_zone;
                break;
            }
    }
    for (const auto& p : res.presses) {
        EXPECT_TRUE(p.at_key.visible) << "a press at " << p.t << " while the wheel was hidden";
        EXPECT_NE(p.at_key.round, 5) << "a press while the bot was off";
        if (p.at_key.visible) {
            EXPECT_EQ(p.ch, rounds[static_cast<std::size_t>(p.at_key.round)].letter);
        }
    }
    EXPECT_GE(rounds_in_zone, 9) << out;
    if (::testing::Test::HasFailure()) {
        for (const auto& p : res.presses)
            std::cout << "key " << p.ch << " at " << p.t << " round " << p.at_key.round << " fish " << p.at_key.fish
                      << " in zone " << p.at_key.in_zone << " caught " << p.caught << "\n";
        std::cout << out;
    }

    // Press-time error: the bot aims at where the fish will be one press delay
    // (0.12 s) after its decision. Compared with where the fish really was that
    // long after the key-down, in milliseconds of the fish's run (positive:
    // the prediction ran ahead of the fish).
    std::regex line(R"(กด '(\w)'(?: \(เดา\))?  ปลา (-?\d+)° คาด (-?\d+)°  ความเร็ว (-?\d+)°/วิ)");
    std::vector<double> preds;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) preds.push_back(std::stod(m[3]));
    }
    ASSERT_EQ(preds.size(), res.presses.size());
    double sum = 0, worst = 0;
    std::vector<double> lead_ms;
    for (std::size_t i = 0; i < preds.size(); ++i) {
        const auto& p = res.presses[i];
        if (!p.at_key.visible) continue;
        const double speed = rounds[static_cast<std::size_t>(p.at_key.round)].speed;
        const double ms = fishing::signed_diff(preds[i], p.at_key.fish + speed * 0.12) / speed * 1000.0;
        lead_ms.push_back(ms);
        sum += ms;
        worst = std::max(worst, std::abs(ms));
    }
    ASSERT_FALSE(lead_ms.empty());
    std::cout << "press-time error over " << lead_ms.size() << " presses: mean " << sum / static_cast<double>(lead_ms.size())
              << " ms, largest " << worst << " ms; rounds pressed inside the zone " << rounds_in_zone << "/10\n";
}
