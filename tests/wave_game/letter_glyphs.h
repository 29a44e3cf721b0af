#pragma once
// Glyphs of the test game's rows as the program boxes them: every tile once
// with its white letter and once highlighted with its dark letter, for the
// letter-reading tool and tests.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/detect.h"
#include "detection/frame.h"
#include "tests/wave_game/gate_looks.h"
#include "tests/wave_game/render.h"

namespace wavegame {

struct LetterGlyph {
    cv::Mat gray;  // the whole frame, grey
    detection::Box box;
    char truth = 0;
    bool dark = false;  // on the highlighted plate
    int side = 0;
};

// Each row drawn at each side, over plain dark, grass and rock in turn, with
// each border colour; the frame with every letter typed gives the white
// glyphs, the frames with the highlight on tile i give tile i's dark glyph.
// Frames whose tiles the scoped reader does not count right add to unboxed.
inline std::vector<LetterGlyph> letter_glyphs(Font f, const std::vector<std::string>& rows,
                                              const std::vector<int>& sides, int& unboxed) {
    static const Background backs[] = {Background::PlainDark, Background::Grass, Background::Rock};
    std::vector<LetterGlyph> out;
    int k = 0;
    for (int side : sides)
        for (const std::string& letters : rows) {
            const Look l = gate_look("letters", backs[k % 3], Highlight::MovingFromFirst, f, 0.15, side,
                                     1.2 + 0.05 * (k % 3), static_cast<BorderColour>(k % 3), 0, "");
            const RowPainter painter(l, letters, 1000 + static_cast<std::uint64_t>(k));
            ++k;
            const int n = static_cast<int>(letters.size());
            for (int typed = 0; typed <= n; ++typed) {
                const detection::FrameContext ctx(painter.frame(typed, 1.0, 0.37 * typed));
                const auto boxes = detection::detect_letters_scoped(ctx, 150, 90, false, false).boxes;
                if (static_cast<int>(boxes.size()) != n) {
                    ++unboxed;
                    continue;
                }
                for (int i = 0; i < n; ++i) {
                    const bool dark = i == typed;
                    if (typed < n && !dark) continue;
                    out.push_back({ctx.gray(), boxes[static_cast<std::size_t>(i)],
                                   letters[static_cast<std::size_t>(i)], dark, side});
                }
            }
        }
    return out;
}

}  // namespace wavegame
