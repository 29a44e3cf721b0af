// The test game's letters read by the full recogniser from an empty template
// store, white on their plates and dark on the highlighted plate, in every
// font and at small, middle and large tiles: a dark letter is boxed and read
// as a white one is, and no clean glyph is left without a letter (the engine
// gives nothing for some fonts' O at one size and an O at another).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "recognition/batch.h"
#include "recognition/ocr.h"
#include "recognition/template_store.h"
#include "tests/wave_game/letter_glyphs.h"

namespace {

namespace fs = std::filesystem;
using namespace wavegame;

// A glyph of the test game with what the full recogniser read for it.
struct Read {
    Font font;
    LetterGlyph glyph;
    std::optional<std::string> letter;
};

std::string where(const Read& r) {
    return font_name(r.font) + " " + r.glyph.truth + (r.glyph.dark ? " dark" : " white") + " at " +
           std::to_string(r.glyph.side);
}

// Every glyph of the rows at the sides in each font, white and dark, each
// read alone by the full recogniser from an empty store of its own.
std::vector<Read> read_alone(const std::vector<std::string>& rows, const std::vector<int>& sides) {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-letters-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        ADD_FAILURE() << "no scratch folder";
        return {};
    }
    const fs::path root = tmpl;
    auto engine = recognition::ocr_engine();
    core::ThreadPool pool;
    std::vector<Read> out;
    for (Font f : {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans}) {
        int unboxed = 0;
        const auto gs = letter_glyphs(f, rows, sides, unboxed);
        EXPECT_EQ(unboxed, 0) << font_name(f);
        std::vector<std::size_t> idx(gs.size());
        for (std::size_t i = 0; i < gs.size(); ++i) idx[i] = i;
        const auto reads = pool.map(idx, [&](std::size_t i) {
            recognition::TemplateStore empty(root / (font_name(f) + std::to_string(i)));
            return recognition::detail::ocr_all(empty, *engine, gs[i].gray, {gs[i].box}, 1).front();
        });
        for (std::size_t i = 0; i < gs.size(); ++i) out.push_back({f, gs[i], reads[i]});
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return out;
}

TEST(Letters, DarkAndWhiteLettersAreReadFromAnEmptyStore) {
    if (!recognition::discover_tesseract().tess)
        GTEST_SKIP() << "the OCR engine is not installed";
    // Round letters and letters with bowls, where reads go wrong.
    const auto reads = read_alone({"OQDPCGB"}, {46, 54, 62});
    int right = 0;
    for (const Read& r : reads) {
        EXPECT_FALSE(r.glyph.box.empty()) << where(r);
        EXPECT_TRUE(r.letter.has_value()) << where(r);
        right += r.letter == std::string(1, r.glyph.truth);
    }
    // The engine may still misread a glyph now and then.
    const int glyphs = static_cast<int>(reads.size());
    EXPECT_GE(right * 100, glyphs * 97) << right << " of " << glyphs;
}

// Letters the engine's modes read apart: the single-character mode takes a
// bold P for a D (the word mode does not), and for a tall I it gives nothing
// where the word mode gives a T at no confidence; both are outvoted, at the
// tile sides where they happened.
TEST(Letters, EngineMistakesOnPAndIAreOutvoted) {
    if (!recognition::discover_tesseract().tess)
        GTEST_SKIP() << "the OCR engine is not installed";
    for (const Read& r : read_alone({"PDIT", "TIDP"}, {50, 56, 58}))
        EXPECT_EQ(r.letter, std::string(1, r.glyph.truth)) << where(r);
}

}  // namespace
