// The test game's letters read by the full recogniser from an empty template
// store, white on their plates and dark on the highlighted plate, in every
// font and at small, middle and large tiles: a dark letter is boxed and read
// as a white one is, and no clean glyph is left without a letter (the engine
// gives nothing for some fonts' O at one size and an O at another).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/thread_pool.h"
#include "recognition/batch.h"
#include "recognition/ocr.h"
#include "recognition/template_store.h"
#include "tests/wave_game/letter_glyphs.h"

namespace {

namespace fs = std::filesystem;
using namespace wavegame;

TEST(Letters, DarkAndWhiteLettersAreReadFromAnEmptyStore) {
    if (!recognition::discover_tesseract().tess)
        GTEST_SKIP() << "the OCR engine is not installed";
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-letters-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    auto engine = recognition::ocr_engine();
    core::ThreadPool pool;
    int glyphs = 0, right = 0;
    for (Font f : {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans}) {
        SCOPED_TRACE(font_name(f));
        int unboxed = 0;
        // Round letters and letters with bowls, where reads go wrong.
        const auto gs = letter_glyphs(f, {"OQDPCGB"}, {46, 54, 62}, unboxed);
        EXPECT_EQ(unboxed, 0);
        std::vector<std::size_t> idx(gs.size());
        for (std::size_t i = 0; i < gs.size(); ++i) idx[i] = i;
        const auto reads = pool.map(idx, [&](std::size_t i) {
            recognition::TemplateStore empty(root / (font_name(f) + std::to_string(i)));
            return recognition::detail::ocr_all(empty, *engine, gs[i].gray, {gs[i].box}, 1).front();
        });
        for (std::size_t i = 0; i < gs.size(); ++i) {
            const LetterGlyph& g = gs[i];
            EXPECT_FALSE(g.box.empty()) << g.truth << (g.dark ? " dark" : " white") << " at " << g.side;
            EXPECT_TRUE(reads[i].has_value()) << g.truth << (g.dark ? " dark" : " white") << " at " << g.side;
            ++glyphs;
            right += reads[i] == std::string(1, g.truth);
        }
    }
    // The engine still takes a P for a D now and then.
    EXPECT_GE(right * 100, glyphs * 97) << right << " of " << glyphs;
    std::error_code ec;
    fs::remove_all(root, ec);
}

// Letters the engine's modes read apart: the single-character mode takes a
// bold P for a D (the word mode does not), and for a tall I it gives nothing
// where the word mode gives a T at no confidence; both are outvoted, at the
// tile sides where they happened.
TEST(Letters, EngineMistakesOnPAndIAreOutvoted) {
    if (!recognition::discover_tesseract().tess)
        GTEST_SKIP() << "the OCR engine is not installed";
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-letters-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    auto engine = recognition::ocr_engine();
    core::ThreadPool pool;
    for (Font f : {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans}) {
        SCOPED_TRACE(font_name(f));
        int unboxed = 0;
        const auto gs = letter_glyphs(f, {"PDIT", "TIDP"}, {50, 56, 58}, unboxed);
        EXPECT_EQ(unboxed, 0);
        std::vector<std::size_t> idx(gs.size());
        for (std::size_t i = 0; i < gs.size(); ++i) idx[i] = i;
        const auto reads = pool.map(idx, [&](std::size_t i) {
            recognition::TemplateStore empty(root / (font_name(f) + std::to_string(i)));
            return recognition::detail::ocr_all(empty, *engine, gs[i].gray, {gs[i].box}, 1).front();
        });
        for (std::size_t i = 0; i < gs.size(); ++i)
            EXPECT_EQ(reads[i], std::string(1, gs[i].truth))
                << gs[i].truth << (gs[i].dark ? " dark" : " white") << " at " << gs[i].side;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
