// Speed of the row detection on the frames the program meets: the fast
// template read of a narrowed row against a full store (it runs on every
// capture while the engine votes), and the full cascade on a whole noisy
// 1080p capture (the row search before the capture is narrowed).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include <opencv2/imgproc.hpp>

#include "bench/scratch_folder.h"
#include "detection/detect.h"
#include "detection/tile_grid.h"
#include "fixtures.h"
#include "recognition/template_store.h"

namespace {

using namespace detection;

// The store must never reach the program folder's real file: point the
// program folder at a private one before anything asks for it.
const bool private_home = [] {
    const auto& dir = benchsupport::scratch_folder();
    if (!dir.empty()) setenv("TARNWICK_HOME", dir.c_str(), 1);
    return true;
}();

// 26 letters x 15 templates of zero mean and unit length.
void fill_store() {
    static bool done = false;
    if (done)
        return;
    done = true;
    std::mt19937 gen(3);
    std::normal_distribution<float> n(0.0f, 1.0f);
    recognition::TemplateMap map;
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::vector<recognition::GlyphTemplate> seq;
        for (int i = 0; i < 15; ++i) {
            cv::Mat t(48, 48, CV_32F);
            for (int k = 0; k < 48 * 48; ++k) t.at<float>(k / 48, k % 48) = n(gen);
            t -= cv::mean(t)[0];
            t /= cv::norm(t);
            seq.push_back(t);
        }
        map.set(std::string(1, c), std::move(seq));
    }
    recognition::template_store().assign(std::move(map), false);
}

cv::Mat twelve_tile_scoped() {
    cv::Mat img(160, 960, CV_8UC3, fixtures::BACKGROUND);
    fixtures::TileRow row;
    row.letters = "QWERTYUPASDF";
    row.first_cx = 90;
    fixtures::draw_row(img, row);
    auto rect = locate_row_bbox(img, 150, 90);
    return rect ? crop(img, *rect).clone() : img;
}

void BM_ScopedFastRead12TilesFullStore(benchmark::State& state) {
    fill_store();
    const cv::Mat scoped = twelve_tile_scoped();
    std::size_t n = 0;
    for (auto _ : state) {
        ReadResult r = detect_letters_scoped(scoped, 150, 90, false, true);
        n = r.boxes.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["boxes"] = static_cast<double>(n);
}
BENCHMARK(BM_ScopedFastRead12TilesFullStore)->Unit(benchmark::kMillisecond);

// Its two halves: finding the row's boxes, and matching them.
void BM_ScopedBoxesOnly12Tiles(benchmark::State& state) {
    const cv::Mat scoped = twelve_tile_scoped();
    for (auto _ : state) benchmark::DoNotOptimize(detect_letters_scoped(scoped, 150, 90, false, false));
}
BENCHMARK(BM_ScopedBoxesOnly12Tiles)->Unit(benchmark::kMillisecond);

void BM_TemplateAll12GlyphsFullStore(benchmark::State& state) {
    fill_store();
    const cv::Mat scoped = twelve_tile_scoped();
    const Row boxes = detect_letters_scoped(scoped, 150, 90, false, false).boxes;
    cv::Mat gray;
    cv::cvtColor(scoped, gray, cv::COLOR_BGR2GRAY);
    for (auto _ : state) benchmark::DoNotOptimize(detail::_template_all(gray, boxes));
}
BENCHMARK(BM_TemplateAll12GlyphsFullStore)->Unit(benchmark::kMillisecond);

// The timed loop of the whole-frame benchmarks: detect_sequence without OCR,
// with the number of boxes it found. With reuse one frame context is
// prepared again for every call, as a run's captures are; without it every
// call takes the frame itself, as the tools do (its images made in the
// thread's own context, whose buffers the calls share).
void time_detect_sequence(benchmark::State& state, const cv::Mat& frame, bool reuse) {
    FrameContext ctx;
    std::size_t n = 0;
    for (auto _ : state) {
        ReadResult r;
        if (reuse) {
            ctx.prepare(frame);
            r = detect_sequence(ctx, 150, 90, false);
        } else {
            r = detect_sequence(frame, 150, 90, false);
        }
        n = r.boxes.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["boxes"] = static_cast<double>(n);
}

// The whole cascade on 1080p grass: no row, so every finder runs, the edge
// finder's pair search included.
void BM_DetectSequence1080pNoRow(benchmark::State& state) {
    const cv::Mat frame = fixtures::grass(1920, 1080, 11);
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    state.counters["edge_candidates"] = static_cast<double>(detail::_square_tile_candidates(gray).size());
    time_detect_sequence(state, frame, state.range(0) == 1);
}
BENCHMARK(BM_DetectSequence1080pNoRow)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same with a row of plain tiles on the grass: the first finder answers.
void BM_DetectSequence1080pGlyphRow(benchmark::State& state) {
    cv::Mat frame = fixtures::grass(1920, 1080, 12);
    fixtures::TileRow row;
    row.letters = "KDXSMAPR";
    row.first_cx = 700;
    row.cy = 800;
    fixtures::draw_row(frame, row);
    time_detect_sequence(state, frame, state.range(0) == 1);
}
BENCHMARK(BM_DetectSequence1080pGlyphRow)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Outlines with coloured letters on smoother ground (on the fine grass their
// edges catch the grass's own and the outlines merge): the edge finder answers.
void BM_DetectSequence1080pOutlineRow(benchmark::State& state) {
    cv::Mat frame = fixtures::grass(1920, 1080, 13, 24);
    fixtures::draw_outlines(frame, 8, 700, 800, true);
    time_detect_sequence(state, frame, state.range(0) == 1);
}
BENCHMARK(BM_DetectSequence1080pOutlineRow)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The pair search's bad case: grass strewn with n square stones of like size,
// every one an outline candidate, and no row among them.
void BM_DetectSequence1080pStones(benchmark::State& state) {
    cv::Mat frame = fixtures::grass(1920, 1080, 14);
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> x(0, 1880), y(0, 1040), side(20, 34), shade(60, 110);
    for (int i = 0; i < state.range(0); ++i) {
        const int s = side(gen), g = shade(gen);
        cv::rectangle(frame, cv::Rect(x(gen), y(gen), s, s), cv::Scalar(g, g + 10, g), cv::FILLED);
    }
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    state.counters["edge_candidates"] = static_cast<double>(detail::_square_tile_candidates(gray).size());
    time_detect_sequence(state, frame, state.range(1) == 1);
}
BENCHMARK(BM_DetectSequence1080pStones)
    ->ArgNames({"stones", "reuse"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({600, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
