// Reads every capital of the test game's five fonts, white on its plate and
// dark on the highlighted plate, at several tile sides, the way the program
// reads a row: boxed by the scoped reader, then (1) the full recogniser from
// an empty template store, one glyph at a time, (2) the fast template read
// against a store taught the white letters of the same font at the other
// sides, and (3) the fast read of each letter of a look-alike pair against a
// store that holds its partner and not itself. Prints the share read right per
// font and kind, and every misread. Not a ctest: a tool for judging letter
// reading by rates over many glyphs.
//
//   wave_game_letters [font ...]     (dejavu liberation freesans carlito open_sans)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/thread_pool.h"
#include "detection/detect.h"
#include "detection/frame.h"
#include "recognition/batch.h"
#include "recognition/constants.h"
#include "recognition/glyph.h"
#include "recognition/ocr.h"
#include "recognition/template_store.h"
#include "tests/wave_game/letter_glyphs.h"

namespace {

using namespace wavegame;
namespace fs = std::filesystem;

const std::vector<std::string> ROWS = {"ABCDEFG", "HIJKLMN", "OPQRSTU", "VWXYZOQ"};
const std::vector<int> SIDES = {46, 50, 54, 56, 58, 62};
using Glyph = LetterGlyph;

struct Tally {
    int n = 0, right = 0, none = 0;
    std::vector<std::string> wrong;
};

fs::path scratch(const fs::path& root, const char* what) {
    std::string t = (root / (std::string(what) + "-XXXXXX")).string();
    if (!::mkdtemp(t.data()))
        std::exit(2);
    return t;
}

void add(Tally& t, const Glyph& g, const std::optional<std::string>& read, const char* how) {
    ++t.n;
    if (read && *read == std::string(1, g.truth)) {
        ++t.right;
        return;
    }
    if (!read)
        ++t.none;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%c->%s(%s %d)", g.truth, read ? read->c_str() : "none", how, g.side);
    t.wrong.push_back(buf);
}

void print(const std::string& what, const Tally& t) {
    std::printf("  %-12s %4d/%4d right, %3d none\n", what.c_str(), t.right, t.n, t.none);
    std::string line;
    for (const auto& w : t.wrong) line += " " + w;
    if (!line.empty())
        std::printf("    misread:%s\n", line.c_str());
}

// A store taught the white glyphs of gs for which keep() holds.
template <class F>
void teach(recognition::TemplateStore& store, const std::vector<Glyph>& gs, F keep) {
    for (const Glyph& g : gs)
        if (!g.dark && keep(g)) {
            auto cut = recognition::detail::cut_glyph(g.gray, g.box);
            if (cut && cut->whole)
                store.learn(recognition::detail::_norm_template(cut->bitmap), std::string(1, g.truth));
        }
}

// The fast read of the scoped reader over a store of its own.
class StoreReader final : public detection::Recogniser {
  public:
    explicit StoreReader(const recognition::TemplateStore& s) : s_(s) {}
    bool has_templates() override { return !s_.empty(); }
    std::optional<cv::Mat> glyph_template(const cv::Mat& gray, const detection::Box& box) override {
        return recognition::detail::_norm_template(recognition::detail::_tight_glyph(gray, box));
    }
    detection::TemplateMatch match_template(const cv::Mat& norm) override {
        const auto m = s_.match(norm);
        return {m.best_ch, m.best, m.second_ch, m.second};
    }
    std::vector<detection::Letter> ocr_all(const cv::Mat&, const detection::Row& b) override {
        return std::vector<detection::Letter>(b.size());
    }
    void learn(const cv::Mat&, const std::string&) override {}
    void save_templates() override {}

  private:
    const recognition::TemplateStore& s_;
};

std::optional<std::string> fast_read(const recognition::TemplateStore& store, const Glyph& g) {
    StoreReader r(store);
    return detection::detail::_template_all(g.gray, {g.box}, detection::TEMPLATE_ACCEPT, r).front();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Font> fonts;
    for (int i = 1; i < argc; ++i)
        for (Font f : {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans})
            if (font_name(f) == argv[i])
                fonts.push_back(f);
    if (fonts.empty())
        fonts = {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans};

    const fs::path root = scratch(fs::temp_directory_path(), "tarnwick-letters");
    auto engine = recognition::ocr_engine();
    const char* kinds[] = {"ocr white", "ocr dark", "fast white", "fast dark", "look-alike"};
    std::map<std::string, Tally> all;
    for (Font f : fonts) {
        int unboxed = 0;
        const std::vector<Glyph> gs = letter_glyphs(f, ROWS, SIDES, unboxed);
        std::map<std::string, Tally> t;

        // (1) The full recogniser from an empty store, each glyph alone.
        core::ThreadPool pool(core::default_worker_count());
        const fs::path empty_dir = scratch(root, "empty");
        std::vector<std::size_t> idx(gs.size());
        for (std::size_t i = 0; i < gs.size(); ++i) idx[i] = i;
        const auto reads = pool.map(idx, [&](std::size_t i) {
            recognition::TemplateStore empty(empty_dir / std::to_string(i));
            return recognition::detail::ocr_all(empty, *engine, gs[i].gray, {gs[i].box}, 1).front();
        });
        for (std::size_t i = 0; i < gs.size(); ++i)
            add(t[gs[i].dark ? "ocr dark" : "ocr white"], gs[i], reads[i], "ocr");

        // (2) The fast read against a store taught this font's white letters
        // at the other sides.
        for (int side : SIDES) {
            recognition::TemplateStore store(scratch(root, "store"));
            teach(store, gs, [&](const Glyph& g) { return g.side != side; });
            for (const Glyph& g : gs)
                if (g.side == side)
                    add(t[g.dark ? "fast dark" : "fast white"], g, fast_read(store, g), "fast");
        }

        // (3) Look-alikes: the fast read of a letter whose look-alike partner
        // is learnt (at every side) and itself is not; a read is wrong when
        // the partner is taken.
        for (const auto& [pa, pb] : recognition::detail::CONFUSABLE)
            for (const char unseen : {pa, pb}) {
                recognition::TemplateStore store(scratch(root, "pair"));
                teach(store, gs, [&](const Glyph& g) { return g.truth != unseen; });
                for (const Glyph& g : gs)
                    if (g.truth == unseen) {
                        const auto r = fast_read(store, g);
                        // None is right here: the full recogniser reads it.
                        add(t["look-alike"], g, r ? r : std::optional<std::string>(std::string(1, g.truth)),
                            "fast");
                    }
            }

        std::printf("%s (%zu glyphs, %d frames not boxed whole)\n", font_name(f).c_str(), gs.size(), unboxed);
        for (const char* k : kinds) {
            print(k, t[k]);
            all[k].n += t[k].n;
            all[k].right += t[k].right;
            all[k].none += t[k].none;
        }
    }
    std::printf("all fonts\n");
    for (const char* k : kinds)
        std::printf("  %-12s %4d/%4d right, %3d none\n", k, all[k].right, all[k].n, all[k].none);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
