#pragma once
// Tuning constants, data folders and font lists of the fishing-wheel bot.
//
// Pixel sizes are given for a screen 1080 lines high, on which the wheel's red
// centre disc measures about 24 pixels in radius. Colour ranges are 8-bit HSV as
// OpenCV gives it (hue 0-179); a range includes both of its bounds.
//
// Everything here is a compile-time value or a function that computes its
// answer when called: linking the bot touches no file, font or display.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fishing {

struct Hsv {
    int h, s, v;
};

inline constexpr double BASE_H = 1080.0;
inline constexpr double CX_FRAC = 0.49973958333333335;  // 959.5 / 1920
inline constexpr double CY_FRAC = 0.7948148148148148;   // 858.4 / 1080
inline constexpr int R_IN = 57;
inline constexpr int R_OUT = 76;
inline constexpr int BOX = 120;
inline constexpr double SEARCH_X0 = 0.3;
inline constexpr double SEARCH_X1 = 0.7;
inline constexpr double SEARCH_Y0 = 0.55;
inline constexpr double SEARCH_Y1 = 0.98;
inline constexpr Hsv YELLOW_LO{18, 70, 70};
inline constexpr Hsv YELLOW_HI{38, 255, 255};
inline constexpr int BRIGHT_V = 165;
inline constexpr int BRIGHT_S = 70;
inline constexpr int RED_MEAN_MIN = 40;
inline constexpr double LATENCY = 0.12;
inline constexpr double LAT_STEP = 0.04;
inline constexpr double LAT_MIN = 0.08;
inline constexpr double LAT_MAX = 0.4;
inline constexpr int N_ROUNDS = 6;
inline constexpr double KEY_HOLD = 0.05;
inline constexpr double COOLDOWN = 0.9;
inline constexpr double OCR_MIN_CONF = 0.3;
// Letter pixels of the 1080-line letter square (half side LETTER_R_1080): a
// square with fewer than BLANK_PIXELS shows no glyph, and a font-shape guess
// needs GUESS_PIXELS. Both scale with the square's area. A glyph of thin
// strokes with fewer pixels is guessed all the same when its ink stands at
// least GUESS_HEIGHT half sides tall (a capital stands about 0.7).
inline constexpr int LETTER_R_1080 = 35;
inline constexpr int BLANK_PIXELS = 40;
inline constexpr int GUESS_PIXELS = 100;
inline constexpr double GUESS_HEIGHT = 0.5;
inline constexpr double VERIFY_TIMEOUT = 1.5;
inline constexpr Hsv GREEN_LO{45, 80, 120};
inline constexpr Hsv GREEN_HI{85, 255, 255};
inline constexpr int CAUGHT_DELTA = 80;

// The two red ranges of the centre disc; the second reaches the top of the hue scale.
inline constexpr Hsv RED1_LO{0, 120, 70};
inline constexpr Hsv RED1_HI{10, 255, 255};
inline constexpr Hsv RED2_LO{170, 120, 70};
inline constexpr Hsv RED2_HI{180, 255, 255};

// The characters a letter can be, in template order.
inline constexpr std::string_view LETTER_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?";

// File-name stems of characters that cannot stand in a file name, and the inverse.
struct NamePair {
    std::string_view ch;
    std::string_view stem;
};
inline constexpr std::array<NamePair, 1> SAFE_NAMES{{{"?", "QMARK"}}};
// Stem -> character; the same single pair read the other way.
std::optional<std::string> name_char(std::string_view stem);

// Font files of the letter shapes (48 px) and of the round counter (44 px), in order.
inline constexpr std::array<std::string_view, 8> LETTER_FONTS{
    "bahnschrift.ttf", "calibri.ttf",  "arial.ttf",    "arialbd.ttf",
    "segoeuib.ttf",    "tahomabd.ttf", "verdanab.ttf", "calibrib.ttf"};
inline constexpr std::array<std::string_view, 5> ROUND_FONTS{
    "bahnschrift.ttf", "arial.ttf", "calibri.ttf", "segoeuib.ttf", "tahomabd.ttf"};
inline constexpr int LETTER_FONT_PX = 48;
inline constexpr int ROUND_FONT_PX = 44;

// The bot's data folders and files. None is created here; each writer creates
// its folder just before its first write.
struct DataPaths {
    std::filesystem::path base_dir;    // the program folder
    std::filesystem::path letter_dir;  // learnt letter masks
    std::filesystem::path review_dir;  // guesses whose press was not caught
    std::filesystem::path debug_dir;   // diagnostic images of presses
    std::filesystem::path cal_file;    // learnt press delays, latency.txt
    std::filesystem::path font_dir;    // where the TrueType files are looked up
    // Further font files whose letter shapes follow those of LETTER_FONTS.
    std::vector<std::filesystem::path> extra_fonts;

    // The layout below a base folder, with the given font folder.
    static DataPaths under(const std::filesystem::path& base,
                           const std::filesystem::path& font_dir);
};

// The layout below the program folder, with the platform's font setting.
DataPaths default_paths();

}  // namespace fishing
