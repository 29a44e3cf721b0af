// The bot against a test game that plays like the real one: the fish turns at
// the game's speeds, a key takes effect an input delay after it went down (a
// delay the bot has to learn, from an empty letters folder and no
// latency.txt), the letter is drawn at the game's size in the known fonts'
// stand-ins and in two fonts the bot has no shapes for, the round counter is
// drawn, and some fish the game lets go whatever is pressed. A round is won
// when its first press catches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>


#include "fish_home.h"
#include "fishing/constants.h"
#include "game_os.h"
#include "play_harness.h"
#include "slow_build.h"

namespace {

// The known fonts' stand-ins, then two fonts without shapes of their own.
std::vector<std::pair<std::string, std::string>> game_fonts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view f : fishing::LETTER_FONTS)
        out.emplace_back(std::string(f), fishtest::stand_in_font(std::string(f)));
    const auto share = fishtest::debian_share();
    out.emplace_back("FreeSansBold", (share / "fonts/truetype/freefont/FreeSansBold.ttf").string());
    out.emplace_back("DejaVuSansCondensed-Bold",
                     (share / "fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf").string());
    return out;
}

unsigned seed_for(unsigned fallback) {
    if (const char* s = std::getenv("TARNWICK_PLAY_SEED"); s && *s) return static_cast<unsigned>(std::strtoul(s, nullptr, 10)) + fallback;
    return fallback;
}

// Ten rounds to win and two that the game scripts to fail, at about the given
// speed (degrees a second), with an input delay drawn from 0.04-0.16 s.
void play_at(double speed, unsigned seed) {
    if (fishtest::SLOW_BUILD) GTEST_SKIP() << "the bot's timing cannot hold under a sanitizer";
    FishHome home;
    std::mt19937 rng(seed_for(seed));
    std::uniform_real_distribution<double> delay_d(0.04, 0.16), zone_d(0.0, 360.0), half_d(20.0, 26.0),
        jitter(0.97, 1.03);
    std::uniform_int_distribution<int> letter_d(0, 25);
    const auto fonts = game_fonts();
    double delay = delay_d(rng);
    // Soak runs: TARNWICK_PLAY_SEED moves every draw, TARNWICK_PLAY_DELAY
    // (seconds) fixes the input delay.
    if (const char* d = std::getenv("TARNWICK_PLAY_DELAY"); d && *d) delay = std::strtod(d, nullptr);
    const int font0 = static_cast<int>(seed % fonts.size());

    std::vector<fishtest::WheelRound> rounds;
    std::vector<std::string> font_of;
    for (int i = 0; i < 12; ++i) {
        fishtest::WheelRound r;
        r.letter = static_cast<char>('A' + letter_d(rng));
        r.scripted_fail = i == 3 || i == 8;
        const auto& f = fonts[static_cast<std::size_t>(font0 + i) % fonts.size()];
        r.font = f.second;
        font_of.push_back(f.first);
        r.zone_centre = zone_d(rng);
        r.zone_half = half_d(rng);
        r.start = std::fmod(r.zone_centre + 150.0 + zone_d(rng) / 6.0, 360.0);
        r.speed = speed * jitter(rng) * (rng() % 2 ? 1.0 : -1.0);
        r.length = r.scripted_fail ? 3.0 : 5.0;
        rounds.push_back(r);
    }

    fishtest::PlayConfig cfg;
    cfg.rounds = rounds;
    cfg.input_delay = delay;
    cfg.home = home.dir;
    const auto res = fishtest::play(cfg);
    ASSERT_TRUE(res.exit_status) << "F9 did not end the bot";
    EXPECT_EQ(*res.exit_status, 0) << res.err;

    int won = 0, read_right = 0, counted = 0;
    std::ostringstream table;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const auto& r = rounds[i];
        table << "  round " << i << " " << r.letter << " in " << font_of[i] << " at " << static_cast<int>(r.speed)
              << " deg/s" << (r.scripted_fail ? " (let go)" : "") << ": first key "
              << (res.first_key[i] ? std::string(1, res.first_key[i]) : std::string("none"))
              << (res.won[i] ? ", caught" : "") << "\n";
        if (r.scripted_fail) continue;
        ++counted;
        won += res.won[i];
        read_right += res.first_key[i] == r.letter;
    }
    for (const auto& p : res.presses) EXPECT_TRUE(p.at_key.visible) << "a press at " << p.t << " with no wheel";
    std::cout << "speed " << speed << " deg/s, input delay " << static_cast<int>(delay * 1000) << " ms: won " << won
              << " of " << counted << ", letters right " << read_right << " of " << counted << "\n"
              << table.str();
    EXPECT_GE(won, 9) << res.out;
}

TEST(PlayLikeTheGame, Slow) { play_at(215.0, 11); }
TEST(PlayLikeTheGame, Middle) { play_at(257.0, 22); }
TEST(PlayLikeTheGame, Fast) { play_at(298.0, 33); }

}  // namespace
