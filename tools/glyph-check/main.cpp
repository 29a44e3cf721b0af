// tarnwick-glyph-check: the accuracy of the fast row read on saved frames whose
// letters are known. Each frame NAME.png has beside it NAME.json with the
// simulator's ground truth ({"letters": [...], ...}). The frames are taken in
// name order: the first TEACH teach the template store of the program folder
// ($TARNWICK_HOME) with learn_from_frame, the rest are read with the scoped
// template-only read and scored glyph by glyph. Every glyph read wrong or not
// at all gets a line with its best and its own letter's best score.
//
//   tarnwick-glyph-check DIR TEACH [--scope first|each] [--dump OUTDIR]
//
// --scope narrows each read frame to the row rectangle the engine would
// capture: found on the first read frame and kept (first), or found on the
// frame before (each). --dump writes, for every glyph not read right, the frame
// around its box and its cut glyph, four times enlarged.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/args.h"
#include "core/files.h"
#include "core/image_file.h"
#include "core/json.h"
#include "detection/detect.h"
#include "recognition/glyph.h"
#include "recognition/template_store.h"

namespace {

namespace fs = std::filesystem;

int usage() {
    std::fprintf(stderr, "usage: tarnwick-glyph-check DIR TEACH [--scope first|each] [--dump OUTDIR]\n");
    return 2;
}

std::optional<std::vector<std::string>> truth_of(const fs::path& png) {
    auto j = core::read_json_file(fs::path(png).replace_extension(".json"));
    if (!j || !j.value().is_object())
        return std::nullopt;
    try {
        std::vector<std::string> out;
        for (const auto& l : j.value().at("letters")) out.push_back(l.get<std::string>());
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void dump_glyph(const fs::path& out, const std::string& stem, const cv::Mat& frame, const cv::Mat& gray,
                const detection::Box& b) {
    const cv::Rect around =
        cv::Rect(b.x - 10, b.y - 10, b.width + 20, b.height + 20) & cv::Rect(0, 0, frame.cols, frame.rows);
    cv::Mat big;
    if (around.area() > 0) {
        cv::resize(frame(around), big, {}, 4, 4, cv::INTER_NEAREST);
        (void)core::write_image(out / (stem + "_frame.png"), big);
    }
    if (auto cut = recognition::detail::_tight_glyph(gray, b)) {
        cv::resize(*cut, big, {}, 4, 4, cv::INTER_NEAREST);
        (void)core::write_image(out / (stem + "_cut.png"), big);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = core::program_args(argc, argv);
    if (args.size() < 2)
        return usage();
    const fs::path dir = core::path_from_utf8(args[0]);
    const int teach = std::atoi(args[1].c_str());
    std::string scope_mode;
    std::optional<fs::path> dump;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--scope" && i + 1 < args.size())
            scope_mode = args[++i];
        else if (args[i] == "--dump" && i + 1 < args.size())
            dump = core::path_from_utf8(args[++i]);
        else
            return usage();
    }
    if (!scope_mode.empty() && scope_mode != "first" && scope_mode != "each")
        return usage();

    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".png")
            files.push_back(e.path());
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", core::path_to_utf8(dir).c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());

    auto& rec = detection::default_recogniser();
    auto& store = recognition::template_store();
    int taught_rows = 0, rows = 0, rows_right = 0, misaligned = 0, glyphs = 0, right = 0, unread = 0,
        wrong = 0;
    std::map<std::string, int> confusions;
    std::optional<detection::Box> scope, previous;
    for (std::size_t k = 0; k < files.size(); ++k) {
        auto read = core::read_image(files[k], cv::IMREAD_COLOR);
        cv::Mat frame = read ? std::move(read.value()) : cv::Mat();
        const auto letters = truth_of(files[k]);
        if (frame.empty() || !letters) {
            std::fprintf(stderr, "%s: no frame or no letters beside it\n", core::path_to_utf8(files[k]).c_str());
            continue;
        }
        if (static_cast<int>(k) < teach) {
            taught_rows += detection::learn_from_frame(frame, *letters, 150, 90).has_value();
            continue;
        }
        if (!scope_mode.empty()) {
            const auto here = detection::locate_row_bbox(frame, 150, 90);
            if (scope_mode == "first" && !scope)
                scope = here;
            if (scope_mode == "each")
                scope = previous ? previous : here;
            previous = here;
            if (scope)
                frame = frame(*scope & cv::Rect(0, 0, frame.cols, frame.rows)).clone();
        }
        ++rows;
        const auto r = detection::detect_letters_scoped(frame, 150, 90, false, true, rec);
        if (r.letters.size() != letters->size()) {
            ++misaligned;
            std::printf("%s: %zu boxes for %zu letters\n", core::path_to_utf8(files[k].filename()).c_str(), r.boxes.size(),
                        letters->size());
            continue;
        }
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const auto templates = store.templates();
        bool all = true;
        for (std::size_t i = 0; i < letters->size(); ++i) {
            ++glyphs;
            const std::string& want = (*letters)[i];
            const std::string got = r.letters[i] ? *r.letters[i] : "-";
            if (got == want) {
                ++right;
                continue;
            }
            all = false;
            if (got == "-")
                ++unread;
            else
                ++wrong, ++confusions[want + ">" + got];
            const auto norm = rec.glyph_template(gray, r.boxes[i]);
            const auto m = norm ? store.match(*norm) : recognition::TemplateMatch{};
            double own = -1.0;
            if (norm)
                if (const auto* seq = templates.find(want))
                    for (const auto& t : *seq)
                        own = std::max(own, recognition::detail::template_score(*norm, t));
            const auto& b = r.boxes[i];
            std::printf("%s #%zu %s read %s: best %s %.3f, own %.3f, box %d,%d %dx%d\n",
                        core::path_to_utf8(files[k].filename()).c_str(), i, want.c_str(), got.c_str(),
                        m.best_ch ? m.best_ch->c_str() : "-", m.best, own, b.x, b.y, b.width, b.height);
            if (dump) {
                fs::create_directories(*dump, ec);
                dump_glyph(*dump, files[k].stem().string() + "_" + std::to_string(i) + "_" + want, frame,
                           gray, b);
            }
        }
        rows_right += all;
    }
    std::printf(
        "taught from %d rows; read %d rows: %d right, %d with another box count; glyphs %d: %d right, %d "
        "unread, %d wrong\n",
        taught_rows, rows, rows_right, misaligned, glyphs, right, unread, wrong);
    for (const auto& [pair, n] : confusions) std::printf("  %s x%d\n", pair.c_str(), n);
    std::printf("store:");
    for (const auto& [l, n] : store.learned_summary()) std::printf(" %s:%d", l.c_str(), n);
    std::printf("\n");
    return 0;
}
