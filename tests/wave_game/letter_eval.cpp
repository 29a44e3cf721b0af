// Reads every capital of the test game's five fonts, white on its plate and
// dark on the highlighted plate, at several tile sides, the way the program
// reads a row: boxed by the scoped reader, then (1) the full recogniser from
// an empty template store, one glyph at a time, and (2) the fast template read
// against a store taught the white letters of the same font at the other sides.
// Prints the share read right per font and kind, and every misread. Not a
// ctest: a tool for judging letter reading by rates over many glyphs.
//
//   wave_game_letters [font ...]     (dejavu liberation freesans carlito open_sans)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/thread_pool.h"
#include "detection/detect.h"
#include "detection/frame.h"
#include "recognition/batch.h"
#include "recognition/constants.h"
#include "recognition/glyph.h"
#include "recognition/ocr.h"
#include "recognition/template_store.h"
#include "tests/wave_game/gate_looks.h"
#include "tests/wave_game/render.h"

namespace {

using namespace wavegame;
namespace fs = std::filesystem;

const std::vector<std::string> ROWS = {"ABCDEFG", "HIJKLMN", "OPQRSTU", "VWXYZOQ"};
const int SIDES[] = {46, 54, 62};
const Background BACKS[] = {Background::PlainDark, Background::Grass, Background::Rock};

struct Glyph {
    cv::Mat gray;
    detection::Box box;
    char truth;
    bool dark;
    int side;
};

struct Tally {
    int n = 0, right = 0, none = 0;
    std::vector<std::string> wrong;
};

fs::path scratch(const char* what) {
    std::string t = (fs::temp_directory_path() / (std::string("tarnwick-letters-") + what + "-XXXXXX")).string();
    if (!::mkdtemp(t.data())) std::exit(2);
    return t;
}

// The glyphs of every row of one font: each tile once white (the frame with
// every letter typed, so no highlight) and once dark (highlight on it).
std::vector<Glyph> glyphs_of(Font f, int& unboxed) {
    std::vector<Glyph> out;
    int k = 0;
    for (int side : SIDES)
        for (const std::string& letters : ROWS) {
            Look l = gate_look("letters", BACKS[k % 3], Highlight::MovingFromFirst, f, 0.15, side,
                               1.2 + 0.05 * (k % 3), static_cast<BorderColour>(k % 3), 0, "");
            const RowPainter painter(l, letters, 1000 + static_cast<std::uint64_t>(k));
            ++k;
            const int n = static_cast<int>(letters.size());
            for (int typed = 0; typed <= n; ++typed) {
                const cv::Mat frame = painter.frame(typed, 1.0, 0.37 * typed);
                const detection::FrameContext ctx(frame);
                const auto boxes =
                    detection::detect_letters_scoped(ctx, 150, 90, false, false).boxes;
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

void add(Tally& t, const Glyph& g, const std::optional<std::string>& read, const char* how) {
    ++t.n;
    if (read && *read == std::string(1, g.truth)) {
        ++t.right;
        return;
    }
    if (!read) ++t.none;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%c->%s(%s %d)", g.truth, read ? read->c_str() : "none", how, g.side);
    t.wrong.push_back(buf);
}

void print(const std::string& what, const Tally& t) {
    std::printf("  %-12s %4d/%4d right, %3d none\n", what.c_str(), t.right, t.n, t.none);
    std::string line;
    for (const auto& w : t.wrong) line += " " + w;
    if (!line.empty()) std::printf("    misread:%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Font> fonts;
    for (int i = 1; i < argc; ++i)
        for (Font f : {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans})
            if (font_name(f) == argv[i]) fonts.push_back(f);
    if (fonts.empty()) fonts = {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans};

    auto engine = recognition::ocr_engine();
    std::map<std::string, Tally> all;
    for (Font f : fonts) {
        int unboxed = 0;
        const std::vector<Glyph> gs = glyphs_of(f, unboxed);
        Tally ocr_white, ocr_dark, fast_white, fast_dark;

        // (1) The full recogniser from an empty store, each glyph alone.
        core::ThreadPool pool(core::default_worker_count());
        const fs::path empty_dir = scratch("empty");
        const auto reads = pool.map(gs, [&](const Glyph& g) {
            recognition::TemplateStore empty(empty_dir / std::to_string(g.box.x * 7919 + g.box.y + g.side));
            return recognition::detail::ocr_all(empty, *engine, g.gray, {g.box}, 1).front();
        });
        for (std::size_t i = 0; i < gs.size(); ++i)
            add(gs[i].dark ? ocr_dark : ocr_white, gs[i], reads[i], "ocr");
        if (const char* dump = std::getenv("LETTERS_DUMP"))
            for (std::size_t i = 0; i < gs.size(); ++i)
                if (std::string(1, gs[i].truth) == std::getenv("LETTERS_DUMP_CH")) {
                    auto v = recognition::detail::_prep_variants(gs[i].gray, gs[i].box);
                    const std::string base = std::string(dump) + "/" + font_name(f) + "_" + gs[i].truth + "_" +
                                             std::to_string(gs[i].side) + (gs[i].dark ? "_dark" : "_white");
                    for (std::size_t k = 0; k < v.size(); ++k) cv::imwrite(base + "_v" + std::to_string(k) + ".png", v[k]);
                    cv::Rect r(gs[i].box.x + gs[i].box.width / 2 - 30, gs[i].box.y + gs[i].box.height / 2 - 30, 60, 60);
                    cv::imwrite(base + "_gray.png", gs[i].gray(r & cv::Rect(0, 0, gs[i].gray.cols, gs[i].gray.rows)));
                    std::printf("dump %s box %d %d %d %d read %s\n", base.c_str(), gs[i].box.x, gs[i].box.y, gs[i].box.width, gs[i].box.height, reads[i] ? reads[i]->c_str() : "none");
                }

        // (2) The fast read against a store taught this font's white letters
        // at the other sides.
        for (int side : SIDES) {
            recognition::TemplateStore store(scratch("store"));
            for (const Glyph& g : gs)
                if (!g.dark && g.side != side) {
                    auto cut = recognition::detail::cut_glyph(g.gray, g.box);
                    if (cut && cut->whole)
                        store.learn(recognition::detail::_norm_template(cut->bitmap), std::string(1, g.truth));
                }
            for (const Glyph& g : gs) {
                if (g.side != side) continue;
                auto norm = recognition::detail::_norm_template(recognition::detail::_tight_glyph(g.gray, g.box));
                std::optional<std::string> read;
                if (norm) {
                    const auto m = store.match(*norm);
                    if (m.best_ch && m.best >= detection::TEMPLATE_ACCEPT) read = *m.best_ch;
                }
                add(g.dark ? fast_dark : fast_white, g, read, "fast");
            }
        }
        // (3) Look-alikes: the fast read of each letter of a look-alike pair
        // against a store taught every other white letter (its partner too).
        if (std::getenv("LETTERS_LOOKALIKE"))
            for (const auto& [pa, pb] : recognition::detail::CONFUSABLE)
                for (int dir = 0; dir < 2; ++dir) {
                    const char learnt = dir ? pb : pa, unseen = dir ? pa : pb;
                    for (int side : SIDES) {
                        recognition::TemplateStore store(scratch("pair"));
                        for (const Glyph& g : gs)
                            if (!g.dark && (g.side != side || std::getenv("LETTERS_SAME")) && g.truth != unseen) {
                                auto cut = recognition::detail::cut_glyph(g.gray, g.box);
                                if (cut && cut->whole)
                                    store.learn(recognition::detail::_norm_template(cut->bitmap),
                                                std::string(1, g.truth));
                            }
                        const auto map = store.templates();
                        for (const Glyph& g : gs) {
                            if (g.side != side || (g.truth != unseen && g.truth != learnt)) continue;
                            auto norm = recognition::detail::_norm_template(
                                recognition::detail::_tight_glyph(g.gray, g.box));
                            if (!norm) continue;
                            const auto m = store.match(*norm);
                            if (!m.best_ch) continue;
                            // The worst block of the difference to the best template of the best letter.
                            double worst = 0;
                            double bs = -2;
                            const cv::Mat* bt = nullptr;
                            for (const auto& t : *map.find(*m.best_ch)) {
                                double sc = recognition::detail::template_score(*norm, t);
                                if (sc > bs) { bs = sc; bt = &t; }
                            }
                            cv::Mat d = (*norm - *bt);
                            d = d.mul(d);
                            for (int y = 0; y + 12 <= 48; y += 6)
                                for (int x = 0; x + 12 <= 48; x += 6)
                                    worst = std::max(worst, cv::sum(d(cv::Rect(x, y, 12, 12)))[0]);
                            std::printf("pair %c%c %s truth %c best %s %.3f second %s %.3f worst %.3f total %.3f %s %d\n",
                                        pa, pb, font_name(f).c_str(), g.truth, m.best_ch->c_str(), m.best,
                                        m.second_ch ? m.second_ch->c_str() : "-", m.second, worst, cv::sum(d)[0],
                                        g.dark ? "dark" : "white", side);
                        }
                    }
                }
        std::printf("%s (%zu glyphs, %d frames not boxed whole)\n", font_name(f).c_str(), gs.size(), unboxed);
        print("ocr white", ocr_white);
        print("ocr dark", ocr_dark);
        print("fast white", fast_white);
        print("fast dark", fast_dark);
        for (auto* p : {&ocr_white, &ocr_dark, &fast_white, &fast_dark}) (void)p;
        auto sum = [&](const char* k, const Tally& t) {
            all[k].n += t.n;
            all[k].right += t.right;
            all[k].none += t.none;
        };
        sum("ocr white", ocr_white);
        sum("ocr dark", ocr_dark);
        sum("fast white", fast_white);
        sum("fast dark", fast_dark);
    }
    std::printf("all fonts\n");
    for (const auto& [k, t] : all) std::printf("  %-12s %4d/%4d right, %3d none\n", k.c_str(), t.right, t.n, t.none);
    return 0;
}
