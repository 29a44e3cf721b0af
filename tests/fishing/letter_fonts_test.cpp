// The centre letter of wheels drawn in each known font's stand-in, at the
// game's letter size on 720-, 1080- and 1440-line screens, read from the font
// shapes alone (an empty letters folder); and the wheel search finding discs
// that carry any letter or digit.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>

#include "fishing/constants.h"
#include "fishing/detector.h"
#include "helpers.h"
#include "platform/fonts.h"
#include "slow_build.h"
#include "wheel_render.h"

namespace {

using fishing::Detector;

// Every character; every fifth under a sanitizer, whose checks need no more.
constexpr int STEP = fishtest::SLOW_BUILD ? 5 : 1;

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
    // The eight stand-ins make the gate; two fonts without shapes of their
    // own are read and shown beside them.
    std::vector<std::pair<std::string, std::string>> fonts;
    for (std::string_view f : fishing::LETTER_FONTS) fonts.emplace_back(std::string(f), stand_in(f));
    const std::pair<std::string, std::string> strangers[] = {
        {"FreeSansBold", "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf"},
        {"DejaVuSansCondensed-Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"}};
    for (const auto& f : strangers) fonts.push_back(f);
    ftest::TempDir home;
    std::map<std::string, int> right_per_font;
    int right = 0, all = 0;
    for (const Screen& sc : SCREENS) {
        fishing::DataPaths paths = fishing::DataPaths::under(home.path(), platform::font_folder());
        Detector d(sc.w, sc.h, paths);
        double t = 0.0;
        for (std::size_t fi = 0; fi < fonts.size(); ++fi) {
            const bool known = fi < fishing::LETTER_FONTS.size();
            for (char c = 'A'; c <= 'Z'; c = static_cast<char>(c + STEP)) {
                fishtest::WheelScene s;
                s.screen = {sc.w, sc.h};
                s.size = sc.size;
                s.letter = c;
                s.font = fonts[fi].second;
                const auto got = read_round(d, s, t);
                const bool ok = got == std::string(1, c);
                right_per_font[fonts[fi].first] += ok;
                if (known) {
                    ++all;
                    right += ok;
                }
                if (!ok) std::cout << sc.h << " lines, " << fonts[fi].first << ": " << c << " read " << got.value_or("none") << "\n";
            }
        }
    }
    for (const auto& [f, n] : right_per_font) std::cout << f << ": " << n << " of " << all / 8 << "\n";
    std::cout << "letters read right in the eight stand-ins: " << right << " of " << all << "\n";
    EXPECT_GE(right, 0.98 * all);
}

TEST(LetterFonts, AnExtraFontFileTeachesItsShapes) {
    // FreeSans Bold's Q keeps its tail close to the bowl and reads as O with
    // the eight fonts; named as an extra font file, it reads as Q.
    const std::string font = "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf";
    ftest::TempDir home;
    for (bool extra : {false, true}) {
        fishing::DataPaths paths = fishing::DataPaths::under(home.path(), platform::font_folder());
        if (extra) paths.extra_fonts = {font};
        Detector d(1920, 1080, paths);
        fishtest::WheelScene s;
        s.letter = 'Q';
        s.font = font;
        double t = 0.0;
        EXPECT_EQ(read_round(d, s, t), extra ? "Q" : "O") << (extra ? "with" : "without") << " the extra font";
    }
}

// Whether the scene's glyph has ink at the disc's rim or beyond it.
bool reaches_rim(const fishtest::WheelScene& s) {
    const int side = 200;
    const cv::Mat ink = fishing::draw_text(s.font, static_cast<int>(std::lround(s.letter_px * s.size)),
                                           std::string(1, s.letter), cv::Size(side, side), cv::Point(side / 2, side / 2));
    const double rim = std::lround(24 * s.size) - 1.0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (ink.at<unsigned char>(y, x) > 0 && std::hypot(x - side / 2, y - side / 2) >= rim) return true;
    return false;
}

TEST(LetterFonts, WheelSearchFindsDiscsWithAnyCharacter) {
    // A closed glyph cuts the red disc into a ring and islands; the search must
    // find the disc all the same, at the shape size (48 px) and the game's.
    // At 48 px a wide glyph reaches past the disc's rim and cuts the disc
    // apart: no game draws such a wheel, and those are left out.
    ftest::TempDir home;
    int missed = 0, tried = 0, past_rim = 0;
    for (const Screen& sc : SCREENS) {
        for (std::string_view font : fishing::LETTER_FONTS) {
            for (double px : {48.0, fishtest::GAME_LETTER_PX}) {
                const std::string_view chars("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
                for (std::size_t ci = 0; ci < chars.size(); ci += STEP) {
                    const char c = chars[ci];
                    Detector d(sc.w, sc.h, ftest::paths_without_fonts(home.path()));
                    fishtest::WheelScene s;
                    s.screen = {sc.w, sc.h};
                    s.size = sc.size;
                    s.centre = {sc.w / 2 + sc.w / 12, sc.h * 3 / 4};
                    s.letter = c;
                    s.font = stand_in(font);
                    s.letter_px = px;
                    s.fish = 30.0;
                    if (reaches_rim(s)) {
                        ++past_rim;
                        continue;
                    }
                    ++tried;
                    const bool found = d.locate(fishtest::render_wheel(s));
                    if (!found || std::abs(d.cx - s.centre.x) > 1 || std::abs(d.cy - s.centre.y) > 1) {
                        ++missed;
                        ADD_FAILURE() << sc.h << " lines, " << font << " " << px << " px, '" << c << "': "
                                      << (found ? "found at " + std::to_string(d.cx) + "," + std::to_string(d.cy)
                                                : std::string("not found"));
                    }
                }
            }
        }
    }
    std::cout << "discs found: " << tried - missed << " of " << tried << " (" << past_rim
              << " glyphs reach past the rim)\n";
    EXPECT_EQ(missed, 0);
}

}  // namespace
