#pragma once
// The table of looks the end-to-end play test runs the real program over, also
// checked against the detection's pixel tests by the renderer's test.

#include <algorithm>
#include <vector>

#include "tests/wave_game/render.h"

namespace wavegame {

inline Look gate_look(const char* name, Background bg, Highlight h, Font f, double wave, int side,
                      double pitch, BorderColour b, int slots, const char* title) {
    Look l;
    l.name = name;
    l.background = bg;
    l.highlight = h;
    l.font = f;
    l.wave = wave;
    l.side = side;
    l.pitch = pitch;
    l.border = b;
    l.empty_slots = slots;
    l.title = title;
    // A border of under about 3 pixels falls between the rings that look for it.
    l.border_width = std::max(0.05, 3.0 / side);
    return l;
}

// Ten looks, each played twice in a run of twenty rows: every background
// kind, both kinds of highlight, the five fonts, a title on most rows (fading
// in ahead of the tiles), empty slots beside the row, and waves up to 0.3 of
// the side. The first five hold the hardest: a staying highlight on a
// waving row over grass, a moving one, rock.
inline const std::vector<Look>& gate_looks() {
    static const std::vector<Look> v = {
        gate_look("grass-first-dejavu", Background::Grass, Highlight::StayFirst, Font::DejaVu, 0.3, 56, 1.25,
                  BorderColour::Gold, 1, "MEDITATION"),
        gate_look("dark-moving-liberation", Background::PlainDark, Highlight::MovingFromFirst,
                  Font::Liberation, 0.2, 52, 1.3, BorderColour::Orange, 2, "FOCUS"),
        gate_look("rock-last-freesans", Background::Rock, Highlight::StayLast, Font::FreeSans, 0.25, 60, 1.2,
                  BorderColour::Green, 1, "CALM MIND"),
        gate_look("wood-first-carlito", Background::Wood, Highlight::StayFirst, Font::Carlito, 0.15, 48, 1.35,
                  BorderColour::Gold, 0, "MEDITATION"),
        gate_look("spots-moving-opensans", Background::LightSpots, Highlight::MovingFromFirst, Font::OpenSans,
                  0.3, 62, 1.15, BorderColour::Gold, 1, "BREATHE"),
        gate_look("gradient-first-dejavu", Background::Gradient, Highlight::StayFirst, Font::DejaVu, 0.1, 46,
                  1.3, BorderColour::Orange, 2, ""),
        gate_look("grass-moving-carlito", Background::Grass, Highlight::MovingFromFirst, Font::Carlito, 0.3,
                  50, 1.3, BorderColour::Green, 0, "FOCUS"),
        gate_look("rock-first-liberation", Background::Rock, Highlight::StayFirst, Font::Liberation, 0.2, 58,
                  1.25, BorderColour::Gold, 2, "MEDITATION"),
        gate_look("wood-moving-freesans", Background::Wood, Highlight::MovingFromFirst, Font::FreeSans, 0.25,
                  54, 1.2, BorderColour::Orange, 1, "CALM MIND"),
        gate_look("grass-last-opensans", Background::Grass, Highlight::StayLast, Font::OpenSans, 0.2, 64, 1.1,
                  BorderColour::Gold, 0, "BREATHE"),
    };
    return v;
}

}  // namespace wavegame
