// tarnwick-ocr-check: the engine kept in process against the engine's
// executable, read for read. Two sets of glyphs:
// - every capital drawn as the simulator draws its tiles (a light letter on a
//   dark plate with a grey edge) in several fonts and sizes;
// - where the build has the test game's renderer, glyphs cut from its rows:
//   every letter in many looks (fonts, backgrounds, borders, tile and letter
//   sizes, the highlighted tile with its dark letter), the boxes found by the
//   row reader on the rendered frame, as a round's first reads get them.
// Each glyph is cut into the two OCR images it gets and read by both engines
// in both page-segmentation modes. A pair agrees when both give the same
// letter (or none) with confidences within 1.
//
//   tarnwick-ocr-check [--fonts N] [--rows R] [--workers W] [--min PERCENT]
//
// --fonts takes only the first N fonts (a quick sample); --rows the number of
// rendered rows (300 by default, 0 for none); --min (99.5) is the least share
// of agreeing mode-10 reads for exit status 0. Exits 77 when either engine is
// not available here.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "core/random.h"
#include "core/thread_pool.h"
#include "platform/fonts.h"
#include "recognition/ocr.h"
#include "recognition/ocr_library.h"

#ifdef TARNWICK_OCR_CHECK_RENDERS
#include "detection/detect.h"
#include "tests/wave_game/render.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace recognition;

// The simulator's letter face first, then the other families the setup installs.
const char* const FONTS[] = {
    "fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",        "fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "fonts/truetype/open-sans/OpenSans-Bold.ttf",        "fonts/truetype/dejavu/DejaVuSans.ttf",
    "fonts/truetype/liberation2/LiberationSerif-Regular.ttf", "fonts/truetype/crosextra/Carlito-Bold.ttf",
    "fonts/truetype/opendin/OSP-DIN.ttf",                "fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "fonts/truetype/liberation2/LiberationSans-Regular.ttf", "fonts/truetype/open-sans/OpenSans-Semibold.ttf",
    "fonts/truetype/crosextra/Carlito-Regular.ttf",      "fonts/truetype/dejavu/DejaVuSerif.ttf",
    "fonts/truetype/liberation2/LiberationMono-Bold.ttf", "fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
};
const int SIZES[] = {24, 32, 40};  // letter height in pixels; 40 is the simulator's
constexpr int TILE = 56;

struct Glyph {
    std::string font;
    int px;
    char letter;
    cv::Mat gray;
    Box box;
};

// A tile with one letter, drawn at pixel size px, in the simulator's greys.
std::optional<Glyph> draw(FT_Library lib, const fs::path& file, int px, char letter) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.string().c_str(), 0, &face) != 0) return std::nullopt;
    std::optional<Glyph> out;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) == 0 && FT_Load_Char(face, letter, FT_LOAD_RENDER) == 0) {
        cv::Mat gray(TILE + 40, TILE + 40, CV_8UC1, cv::Scalar(0x14));
        const cv::Rect tile(20, 20, TILE, TILE);
        gray(tile).setTo(0x3a);
        gray(cv::Rect(22, 22, TILE - 4, TILE - 4)).setTo(0x0d);
        const FT_Bitmap& bm = face->glyph->bitmap;
        const int x0 = tile.x + (TILE - static_cast<int>(bm.width)) / 2;
        const int y0 = tile.y + (TILE - static_cast<int>(bm.rows)) / 2;
        for (unsigned r = 0; r < bm.rows; ++r)
            for (unsigned c = 0; c < bm.width; ++c) {
                const int y = y0 + static_cast<int>(r), x = x0 + static_cast<int>(c);
                if (y < 0 || x < 0 || y >= gray.rows || x >= gray.cols) continue;
                const double a = bm.buffer[r * static_cast<unsigned>(bm.pitch) + c] / 255.0;
                uchar& p = gray.at<uchar>(y, x);
                p = static_cast<uchar>(std::lround(p * (1 - a) + 0xf2 * a));
            }
        out = Glyph{file.filename().string(), px, letter, gray, tile};
    }
    FT_Done_Face(face);
    return out;
}

#ifdef TARNWICK_OCR_CHECK_RENDERS
// Glyphs of rendered rows of the test game: rows of eight letters that run
// through the alphabet, in looks drawn from a fixed seed, each frame at its own
// wave time and with the highlight on some tile. The boxes are the row
// reader's; a row it does not count whole is left out (and counted).
std::vector<Glyph> rendered_glyphs(int rows, int& rows_left_out) {
    using namespace wavegame;
    std::vector<Glyph> out;
    core::Random rng(22);
    const Font fonts[] = {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans};
    const Background bgs[] = {Background::PlainDark, Background::Gradient, Background::Grass,
                              Background::Rock,      Background::Wood,     Background::LightSpots};
    const BorderColour borders[] = {BorderColour::Gold, BorderColour::Orange, BorderColour::Green};
    const Highlight lights[] = {Highlight::MovingFromFirst, Highlight::StayFirst, Highlight::StayLast};
    constexpr int PER_ROW = 8;
    for (int r = 0; r < rows; ++r) {
        Look look;
        look.font = fonts[r % 5];
        look.background = bgs[(r / 5) % 6];
        look.border = borders[rng.randint(0, 2)];
        look.highlight = lights[rng.randint(0, 2)];
        look.side = static_cast<int>(rng.randint(44, 64));
        look.pitch = rng.uniform(1.15, 1.4);
        look.plate_alpha = rng.uniform(0.6, 0.9);
        look.letter_size = rng.uniform(0.34, 0.5);
        look.border_width = rng.uniform(0.04, 0.07);
        look.wave = rng.uniform(0.0, 0.25);
        look.glow = rng.uniform(0.3, 1.0);
        std::string letters;
        for (int i = 0; i < PER_ROW; ++i) letters += static_cast<char>('A' + (r * PER_ROW + i) % 26);
        const int typed =
            look.highlight == Highlight::MovingFromFirst ? static_cast<int>(rng.randint(0, PER_ROW - 1)) : 0;
        cv::Mat frame;
        try {
            frame = render_row(look, letters, static_cast<std::uint64_t>(r) + 1, typed, 1.0, rng.uniform(0.0, 10.0));
        } catch (const std::exception&) {
            ++rows_left_out;
            continue;
        }
        const auto boxes = detection::detect_letters_scoped(frame, 150, 90, false, false).boxes;
        if (static_cast<int>(boxes.size()) != PER_ROW) {
            ++rows_left_out;
            continue;
        }
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const int lit = RowPainter(look, letters, static_cast<std::uint64_t>(r) + 1).highlighted(typed);
        for (int i = 0; i < PER_ROW; ++i) {
            const Box& b = boxes[static_cast<std::size_t>(i)];
            // A crop well beyond the padding the OCR images take, so that the
            // cut is the one the whole frame gives.
            const int m = std::max(b.height, 16);
            const cv::Rect around = cv::Rect(b.x - m, b.y - m, b.width + 2 * m, b.height + 2 * m) &
                                    cv::Rect(0, 0, gray.cols, gray.rows);
            std::string source = "game " + font_name(look.font) + " " + background_name(look.background) + " " +
                                 border_name(look.border) + (i == lit ? " lit" : "");
            out.push_back(Glyph{source, look.side, letters[static_cast<std::size_t>(i)], gray(around).clone(),
                                Box(b.x - around.x, b.y - around.y, b.width, b.height)});
        }
    }
    return out;
}
#endif

struct Pair {
    OcrRead lib, exe;
    bool agree() const { return lib.letter == exe.letter && std::abs(lib.conf - exe.conf) <= 1.0; }
};

}  // namespace

int main(int argc, char** argv) {
    int nfonts = static_cast<int>(std::size(FONTS));
    int rows = 300;
    int workers = core::default_worker_count();
    double min_share = 99.5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--fonts") nfonts = std::atoi(argv[++i]);
        else if (i + 1 < argc && a == "--rows") rows = std::max(0, std::atoi(argv[++i]));
        else if (i + 1 < argc && a == "--workers") workers = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && a == "--min") min_share = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: tarnwick-ocr-check [--fonts N] [--rows R] [--workers W] [--min PERCENT]\n");
            return 2;
        }
    }
    const auto& setup = discover_tesseract();
    const auto data = detail::library_tessdata(setup, std::getenv("TESSDATA_PREFIX"), core::base_dir());
    std::unique_ptr<LibraryEngine> lib = data ? make_library_engine(*data) : nullptr;
    if (!setup.tess || !lib) {
        std::printf("skipped: %s\n", !setup.tess ? "no engine executable" : "no engine library or language data");
        return 77;
    }
    TesseractEngine exe(setup.tesseract_cmd, setup.tessdata);

    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) != 0) return 1;
    std::vector<Glyph> glyphs;
    int fonts_used = 0;
    for (int f = 0; f < static_cast<int>(std::size(FONTS)) && fonts_used < nfonts; ++f) {
        const fs::path file = platform::font_folder() / FONTS[f];
        if (!fs::exists(file)) continue;
        ++fonts_used;
        for (int px : SIZES)
            for (char c = 'A'; c <= 'Z'; ++c)
                if (auto g = draw(ft, file, px, c)) glyphs.push_back(std::move(*g));
    }
    FT_Done_FreeType(ft);
    const std::size_t drawn = glyphs.size();
    int rows_left_out = 0;
#ifdef TARNWICK_OCR_CHECK_RENDERS
    for (auto& g : rendered_glyphs(rows, rows_left_out)) glyphs.push_back(std::move(g));
#else
    rows = 0;
#endif

    struct Item {
        std::size_t glyph;
        int variant;
        cv::Mat img;
        int psm;
    };
    std::vector<Item> items;
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
        const auto v = detail::_prep_variants(glyphs[g].gray, glyphs[g].box);
        for (int k = 0; k < static_cast<int>(v.size()); ++k)
            for (int psm : {10, 8}) items.push_back({g, k, v[static_cast<std::size_t>(k)], psm});
    }
    lib->prepare(workers);
    core::ThreadPool pool(workers);
    const auto t0 = std::chrono::steady_clock::now();
    const auto from_lib = pool.map(items, [&](const Item& it) { return detail::_ocr_char_conf(*lib, it.img, it.psm); });
    const auto t1 = std::chrono::steady_clock::now();
    const auto from_exe = pool.map(items, [&](const Item& it) { return detail::_ocr_char_conf(exe, it.img, it.psm); });
    const auto t2 = std::chrono::steady_clock::now();

    int n[2] = {0, 0}, same[2] = {0, 0}, right_lib = 0, right_exe = 0;
    int n_game = 0, same_game = 0, n_lit = 0, same_lit = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        const Pair p{from_lib[i], from_exe[i]};
        const int m = it.psm == 10 ? 0 : 1;
        ++n[m];
        if (p.agree()) ++same[m];
        const Letter truth(1, glyphs[it.glyph].letter);
        if (m == 0 && it.glyph >= drawn) {
            ++n_game;
            same_game += p.agree();
            if (glyphs[it.glyph].font.size() > 4 && glyphs[it.glyph].font.ends_with(" lit")) {
                ++n_lit;
                same_lit += p.agree();
            }
        }
        if (m == 0) {
            right_lib += p.lib.letter == truth;
            right_exe += p.exe.letter == truth;
        }
        if (!p.agree()) {
            const Glyph& g = glyphs[it.glyph];
            std::printf("differs: %c %s %dpx variant %d psm %d: in process %s %.2f, executable %s %.2f\n", g.letter,
                        g.font.c_str(), g.px, it.variant, it.psm, p.lib.letter.value_or("-").c_str(), p.lib.conf,
                        p.exe.letter.value_or("-").c_str(), p.exe.conf);
        }
    }
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const double share10 = n[0] ? 100.0 * same[0] / n[0] : 0.0;
    std::printf("glyphs %zu: drawn %zu (%d fonts x %zu sizes x 26 letters), cut from %d rendered rows %zu "
                "(%d rows left out: not counted whole); images %d\n",
                glyphs.size(), drawn, fonts_used, std::size(SIZES), rows - rows_left_out, glyphs.size() - drawn,
                rows_left_out, n[0]);
    std::printf("mode 10, rendered rows: %d of %d agree; on highlighted tiles %d of %d\n", same_game, n_game,
                same_lit, n_lit);
    std::printf("mode 10: %d of %d agree (%.2f %%); mode 8: %d of %d agree (%.2f %%)\n", same[0], n[0], share10,
                same[1], n[1], n[1] ? 100.0 * same[1] / n[1] : 0.0);
    std::printf("mode 10 right letter: in process %d, executable %d\n", right_lib, right_exe);
    std::printf("time for %zu reads on %d workers: in process %.0f ms, executable %.0f ms\n", items.size(), workers,
                ms(t1 - t0), ms(t2 - t1));
    return share10 >= min_share ? 0 : 1;
}
