// Frame analysis of the fishing wheel: one analysed frame on 720-, 1080- and
// 1440-line screens, and a frame on which the wheel moved (the wheel search
// and the second pass). The bot runs at 60 frames a second; each case must
// stay within a fifth of a frame (3.33 ms).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <opencv2/imgproc.hpp>

#include "bench/scratch_folder.h"
#include "fishing/detector.h"
#include "wheel_render.h"

namespace {

fishing::DataPaths bench_paths() {
    // The letters come from the fonts alone, the slowest path of letter reading.
    return fishing::DataPaths::under(benchsupport::scratch_folder(), fishing::default_paths().font_dir);
}

cv::Mat wheel_frame(int w, int h, double fish, cv::Point centre = {-1, -1}) {
    fishtest::WheelScene s;
    s.screen = cv::Size(w, h);
    s.size = h / 1080.0 * 0.94;  // the wheel grows slower than the screen
    s.centre = centre;
    s.fish = fish;
    s.letter = 'K';
    return fishtest::render_wheel(s);
}

void analyze_on(benchmark::State& state, int w, int h) {
    fishing::Detector det(w, h, bench_paths());
    const cv::Mat frame = wheel_frame(w, h, 120.0);
    // Found once, so the geometry fits the wheel as in a running loop.
    (void)det.analyze(frame, 0.0);
    double t = 0.0;
    long read = 0;
    for (auto _ : state) {
        t += 1.0 / 60.0;
        auto r = det.analyze(frame, t);
        read += r.has_value();
        benchmark::DoNotOptimize(r);
    }
    // Share of frames that gave a reading: 1 when the benchmark measures what it says.
    state.counters["read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
}

void BM_Analyze(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    analyze_on(state, h * 16 / 9, h);
}

// The same with a well-filled letters folder: five learnt samples of each of
// the 36 letters and digits, every one compared with the frame's letter.
void BM_AnalyzeAt1080WithLearntLetters(benchmark::State& state) {
    fishing::Detector det(1920, 1080, bench_paths());
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        for (int k = 0; k < 5; ++k) {
            cv::Mat m = cv::Mat::zeros(70, 70, CV_8U);
            cv::putText(m, std::string(1, c), cv::Point(12 + k, 55), cv::FONT_HERSHEY_SIMPLEX, 1.6, 1, 5);
            det.templates.add(std::string(1, c), m);
        }
    const cv::Mat frame = wheel_frame(1920, 1080, 120.0);
    (void)det.analyze(frame, 0.0);
    double t = 0.0;
    for (auto _ : state) {
        t += 1.0 / 60.0;
        auto r = det.analyze(frame, t);
        benchmark::DoNotOptimize(r);
    }
}

// The wheel has moved away from the centre in force: the disc test fails, the
// wheel search finds it, and the frame is analysed again at the new place.
void BM_LocateAndAnalyzeMovedWheel(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    const int w = h * 16 / 9;
    const double k = h / 1080.0;
    const cv::Mat a = wheel_frame(w, h, 120.0, {static_cast<int>(900 * k), static_cast<int>(820 * k)});
    const cv::Mat b = wheel_frame(w, h, 120.0, {static_cast<int>(1020 * k), static_cast<int>(880 * k)});
    fishing::Detector det(w, h, bench_paths());
    double t = 0.0;
    bool flip = false;
    long read = 0, moved = 0, refit = 0;
    for (auto _ : state) {
        t += 1.0 / 60.0;
        flip = !flip;
        const int cx = det.cx, box = det.box;
        auto r = det.analyze(flip ? a : b, t);
        read += r.has_value();
        moved += det.cx != cx;
        refit += det.box != box;
        benchmark::DoNotOptimize(r);
    }
    state.counters["read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
    state.counters["moved"] = benchmark::Counter(static_cast<double>(moved), benchmark::Counter::kAvgIterations);
    // Share of frames whose wheel measured to another size (the grids rebuilt).
    state.counters["refit"] = benchmark::Counter(static_cast<double>(refit), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_Analyze)->Arg(720)->Arg(1080)->Arg(1440)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyzeAt1080WithLearntLetters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateAndAnalyzeMovedWheel)->Arg(720)->Arg(1080)->Arg(1440)->Unit(benchmark::kMicrosecond);
