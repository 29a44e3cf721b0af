#pragma once
// Draws the letter row of the test game: a test fixture that shows a wave-QTE
// row in many looks, for the end-to-end tests and for small image fixtures of
// the detection tests. It is not the project's simulator: its looks vary per
// row in the ways a real game's row varies.
//
// What a row looks like:
// - each letter sits on a tile: a translucent dark plate (alpha plate_alpha
//   over the background) with a white capital, framed by a bright border with
//   rounded corners;
// - the current tile is highlighted: an orange plate about as bright as the
//   border, a soft orange glow around it and a dark letter. The highlight
//   either starts on the first tile and moves to the next one as letters are
//   typed, or sits on an end tile and stays there;
// - the row bobs in a travelling wave: tile i's centre lies
//   wave·side·sin(wave_speed·t − wave_spacing·i) below its rest line;
// - empty slot frames (the border alone, the background showing inside) stand
//   beside the row on its rest line and do not bob;
// - a bright title line above the row fades in with it, a little ahead of the
//   tiles;
// - the background is one of six kinds, drawn from the row's seed.
//
// Everything is a pure function of its arguments: the same look, letters,
// seed, size, typed count, fade and time give the same pixels on every run and
// every machine. Nothing here keeps global state; a RowPainter may be used
// from one thread at a time, separate painters from several threads.
//
// Units: pixels of the frame, seconds, radians. Colours are 8-bit BGR.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/json.h"

namespace wavegame {

enum class Background { PlainDark, Gradient, Grass, Rock, Wood, LightSpots };
enum class BorderColour { Gold, Orange, Green };
enum class Highlight {
    MovingFromFirst,  // on tile `typed`: moves right as letters are typed
    StayFirst,        // on the first tile, whatever has been typed
    StayLast,         // on the last tile, whatever has been typed
};
enum class Font { DejaVu, Liberation, FreeSans, Carlito, OpenSans };

struct Look {
    std::string name;            // for logs and reports; not drawn
    int side = 56;               // tile side, 44 to 64
    double pitch = 1.25;         // distance of neighbouring tile centres over side, 1.1 to 1.4
    double plate_alpha = 0.75;   // opacity of the dark plate, 0.6 to 0.9
    BorderColour border = BorderColour::Gold;
    double border_width = 0.05;  // border width over side, 0.03 to 0.07
    double corner = 0.16;        // corner radius over side
    Highlight highlight = Highlight::StayFirst;
    double highlight_level = 0.86;  // brightness of the orange plate against its border, 0.8 to 0.9:
                                 // a little darker, so that the border still rings it
    double glow = 0.6;           // the highlighted plate's shine and the glow around it, 0.3 to 1
    double wave = 0.2;           // wave amplitude over side, 0 to 0.3
    double wave_speed = 3.0;     // radians per second
    double wave_spacing = 0.9;   // phase lag of each tile behind its left neighbour
    Background background = Background::PlainDark;
    int empty_slots = 0;         // empty slot frames on each side of the row, 0 to 2
    std::string title = "MEDITATION";  // the bright line above the row; empty: none
    Font font = Font::DejaVu;
    double letter_size = 0.42;   // cap height of a letter over side, 0.32 to 0.5
    int letters_min = 5;         // row length, drawn from the seed
    int letters_max = 9;
    double fade_secs = 0.6;      // how long the row takes to fade in (the game's timing)
};

// The look as JSON (every field, enum values by their names below) and back.
// look_from_json starts from the defaults and takes the fields present; an
// unknown enum name or a value outside its range is an error naming the field.
core::Json look_to_json(const Look& look);
core::Result<Look> look_from_json(const core::Json& j);

// Names of the enum values as they stand in JSON and in reports.
std::string background_name(Background b);  // "plain_dark", "gradient", "grass", "rock", "wood", "light_spots"
std::string border_name(BorderColour c);    // "gold", "orange", "green"
std::string highlight_name(Highlight h);    // "moving", "stay_first", "stay_last"
std::string font_name(Font f);              // "dejavu", "liberation", "freesans", "carlito", "open_sans"

// The bold TrueType file of a font below platform::font_folder() (none when
// the file is missing).
std::optional<std::string> font_file(Font f);

// The letters of a row of the look for a seed: letters_min to letters_max
// capitals "A"–"Z", repeats allowed.
std::string row_letters(const Look& look, std::uint64_t seed);

// The frame size the test game uses.
inline const cv::Size GAME_SIZE{1200, 420};

// One row of one look, with everything that does not change from frame to
// frame drawn once. Throws std::runtime_error when the font cannot be loaded
// or letters holds anything but capitals A–Z, and std::invalid_argument when
// the row does not fit the frame.
class RowPainter {
public:
    RowPainter(Look look, std::string letters, std::uint64_t seed, cv::Size size = GAME_SIZE);

    // The frame at wave time t (seconds; the wave runs on across rows) with
    // `typed` letters typed and the row faded in by `fade` (0: not yet
    // visible, 1: fully shown; the title leads the tiles). fade 0 gives the
    // background alone.
    cv::Mat frame(int typed, double fade, double t) const;
    // The background alone (what the game shows between rows).
    const cv::Mat& background() const { return bg_; }

    // Truth of the drawing, for fixtures: the centre of tile i at time t and
    // the square the tile covers (rounded to whole pixels as drawn).
    cv::Point2d tile_centre(int i, double t) const;
    cv::Rect tile_rect(int i, double t) const;
    // Centres of the empty slot frames (left ones first).
    std::vector<cv::Point2d> empty_slot_centres() const;
    // The highlighted tile with `typed` letters typed, or -1 (a moving
    // highlight past the last tile).
    int highlighted(int typed) const;
    // The title's bounding box, empty when the look has no title.
    cv::Rect title_rect() const { return title_rect_; }

    const Look& look() const { return look_; }
    const std::string& letters() const { return letters_; }
    cv::Size size() const { return bg_.size(); }

    // A layer drawn once and laid over frames: colour premultiplied by alpha.
    struct Sprite {
        cv::Mat colour;  // CV_32FC3, 0 to 255, premultiplied
        cv::Mat alpha;   // CV_32FC1, 0 to 1
        cv::Point2d anchor;  // the point of the sprite that is laid on the point it is drawn at
    };

private:
    Look look_;
    std::string letters_;
    cv::Mat bg_;
    std::vector<Sprite> plain_, lit_;  // per tile: normal and highlighted
    Sprite slot_;
    Sprite title_;
    cv::Rect title_rect_;
    cv::Point2d title_at_;
    double rest_y_ = 0, x0_ = 0, step_ = 0;
};

// One frame in one call (builds a RowPainter each time: for fixtures, not for
// animation).
cv::Mat render_row(const Look& look, const std::string& letters, std::uint64_t seed, int typed, double fade,
                   double t, cv::Size size = GAME_SIZE);

// The result notice: a filled rounded box, green with "PASS" for a passed
// row, red with "FAIL" for a failed one, drawn into rect of frame.
void draw_notice(cv::Mat& frame, const cv::Rect& rect, bool passed);

}  // namespace wavegame
