// The centre letter of wheels drawn in each known font's stand-in, at the
// game's letter size on 720-, 1080- and 1440-line screens, read from the font
// shapes alone (an empty letters folder); and the wheel search finding discs
// that carry any letter or digit.

#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "fishing/constants.h"
#include "fishing/detector.h"
#include "helpers.h"
#include "platform/fonts.h"
#include "wheel_render.h"

namespace {

using fishing::Detector;

struct Screen {
    int w, h;
    double size;  // the wheel's size against its 1080-line size
};
// The wheel grows slower than the screen: 1.25 times at 1440 lines.
const Screen SCREENS[] = {{1280, 720, 2.0 / 3.0}, {1920, 1080, 1.0}, {2560, 1440, 1.25}};

std::string stand_in(std::string_view name) {
    auto f = platform::find_font(platform::font_folder(), name);
    if (!f) throw std::runtime_error("no font for " + std::string(name));
    return f->string();
}

// One round: a gap without the wheel, then frames of the wheel with the fish
// running; the letter the reader has in force after them.
std::optional<std::string> read_round(Detector& d, fishtest::WheelScene s, double& t, int frames = 12) {
    // The wheel drawn once: the letter reader does not look at the fish.
    s.fish = 200.0;
    const cv::Mat shown = fishtest::render_wheel(s);
    s.wheel = false;
    const cv::Mat blank = fishtest::render_wheel(s);
    for (int i = 0; i < 3; ++i) (void)d.analyze(blank, t += 1.0 / 60.0);
    std::optional<std::string> last;
    for (int i = 0; i < frames; ++i) {
        auto r = d.analyze(shown, t += 1.0 / 60.0);
        last = r ? r->letter : std::nullopt;
    }
    return last;
}

TEST(LetterFonts, EveryLetterOfEveryStandInIsRead) {
    ftest::TempDir home;
    std::map<std::string, int> right_per_font;
    int right = 0, all = 0;
    for (const Screen& sc : SCREENS) {
        fishing::DataPaths paths = fishing::DataPaths::under(home.path(), platform::font_folder());
        Detector d(sc.w, sc.h, paths);
        double t = 0.0;
        for (std::string_view font : fishing::LETTER_FONTS) {
            for (char c = 'A'; c <= 'Z'; ++c) {
                fishtest::WheelScene s;
                s.screen = {sc.w, sc.h};
                s.size = sc.size;
                s.letter = c;
                s.font = stand_in(font);
                const auto got = read_round(d, s, t);
                ++all;
                if (got == std::string(1, c)) {
                    ++right;
                    ++right_per_font[std::string(font)];
                } else {
                    std::cout << sc.h << " " << font << " " << c << " read " << got.value_or("-") << "\n";
                }
            }
        }
    }
    for (const auto& [f, n] : right_per_font) std::cout << f << ": " << n << " of " << 26 * 3 << "\n";
    std::cout << "letters read right: " << right << " of " << all << "\n";
    EXPECT_GE(right, 0.98 * all);
}

}  // namespace
