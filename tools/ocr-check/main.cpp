// tarnwick-ocr-check: the engine kept in process against the engine's
// executable, read for read. Every capital is drawn as the simulator draws its
// tiles (a light letter on a dark plate with a grey edge) in several fonts and
// sizes, cut into the two OCR images a glyph gets, and read by both engines in
// both page-segmentation modes. A pair agrees when both give the same letter
// (or none) with confidences within 1.
//
//   tarnwick-ocr-check [--fonts N] [--workers W] [--min PERCENT]
//
// --fonts takes only the first N fonts (a quick sample); --min (99.5) is the
// least share of agreeing mode-10 reads for exit status 0. Exits 77 when either
// engine is not available here.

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
#include "core/thread_pool.h"
#include "platform/fonts.h"
#include "recognition/ocr.h"
#include "recognition/ocr_library.h"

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

struct Pair {
    OcrRead lib, exe;
    bool agree() const { return lib.letter == exe.letter && std::abs(lib.conf - exe.conf) <= 1.0; }
};

}  // namespace

int main(int argc, char** argv) {
    int nfonts = static_cast<int>(std::size(FONTS));
    int workers = core::default_worker_count();
    double min_share = 99.5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--fonts") nfonts = std::atoi(argv[++i]);
        else if (i + 1 < argc && a == "--workers") workers = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && a == "--min") min_share = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: tarnwick-ocr-check [--fonts N] [--workers W] [--min PERCENT]\n");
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
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        const Pair p{from_lib[i], from_exe[i]};
        const int m = it.psm == 10 ? 0 : 1;
        ++n[m];
        if (p.agree()) ++same[m];
        const Letter truth(1, glyphs[it.glyph].letter);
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
    std::printf("glyphs %zu (%d fonts x %zu sizes x 26 letters), images %d\n", glyphs.size(), fonts_used,
                std::size(SIZES), n[0]);
    std::printf("mode 10: %d of %d agree (%.2f %%); mode 8: %d of %d agree (%.2f %%)\n", same[0], n[0], share10,
                same[1], n[1], n[1] ? 100.0 * same[1] / n[1] : 0.0);
    std::printf("mode 10 right letter: in process %d, executable %d\n", right_lib, right_exe);
    std::printf("time for %zu reads on %d workers: in process %.0f ms, executable %.0f ms\n", items.size(), workers,
                ms(t1 - t0), ms(t2 - t1));
    return share10 >= min_share ? 0 : 1;
}
