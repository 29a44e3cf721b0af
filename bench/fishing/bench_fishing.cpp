// Frame analysis of the fishing wheel: one analysed frame on 1080- and
// 1440-line screens, and a frame on which the wheel moved (the wheel search
// and the second pass). The bot runs at 60 frames a second; these together
// must stay within a fifth of a frame (3.3 ms).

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

void BM_AnalyzeAt1080(benchmark::State& state) { analyze_on(state, 1920, 1080); }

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
void BM_AnalyzeAt1440(benchmark::State& state) { analyze_on(state, 2560, 1440); }

// The wheel has moved away from the centre in force: the disc test fails, the
// wheel search finds it, and the frame is analysed again at the new place.
void BM_LocateAndAnalyzeMovedWheel(benchmark::State& state) {
    const cv::Mat a = wheel_frame(1920, 1080, 120.0, {900, 820});
    const cv::Mat b = wheel_frame(1920, 1080, 120.0, {1020, 880});
    fishing::Detector det(1920, 1080, bench_paths());
    double t = 0.0;
    bool flip = false;
    long read = 0, moved = 0;
    for (auto _ : state) {
        t += 1.0 / 60.0;
        flip = !flip;
        const int cx = det.cx;
        auto r = det.analyze(flip ? a : b, t);
        read += r.has_value();
        moved += det.cx != cx;
        benchmark::DoNotOptimize(r);
    }
    state.counters["read"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kAvgIterations);
    state.counters["moved"] = benchmark::Counter(static_cast<double>(moved), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_AnalyzeAt1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyzeAt1080WithLearntLetters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyzeAt1440)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateAndAnalyzeMovedWheel)->Unit(benchmark::kMicrosecond);
