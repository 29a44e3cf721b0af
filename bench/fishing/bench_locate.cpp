// The wheel search alone over the search band, on a drawn game scene: a textured
// background with red clutter and, in the "wheel" cases, the wheel itself.

#include <unistd.h>

#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "bench/scratch_folder.h"
#include "fishing/detector.h"

namespace {

namespace fs = std::filesystem;

fs::path empty_folder() { return benchsupport::scratch_folder() / "locate"; }

cv::Mat scene(int w, int h, bool wheel) {
    const double s = h / 1080.0;
    cv::Mat f(h, w, CV_8UC3);
    std::mt19937 rng(7);
    cv::randu(f, cv::Scalar(20, 40, 30), cv::Scalar(90, 140, 110));
    cv::GaussianBlur(f, f, cv::Size(9, 9), 3);
    // Red clutter that the size tests must turn away.
    std::uniform_int_distribution<int> xs(0, w - 1), ys(h / 2, h - 1), rs(2, static_cast<int>(18 * s));
    for (int i = 0; i < 60; ++i) cv::circle(f, {xs(rng), ys(rng)}, rs(rng), cv::Scalar(20, 20, 220), cv::FILLED);
    if (wheel) {
        const cv::Point c(static_cast<int>(w * 0.4997), static_cast<int>(h * 0.7948));
        cv::circle(f, c, static_cast<int>(80 * s), cv::Scalar(15, 15, 15), cv::FILLED);
        cv::circle(f, c, static_cast<int>(66 * s), cv::Scalar(40, 200, 230), static_cast<int>(10 * s));
        cv::circle(f, c, static_cast<int>(24 * s), cv::Scalar(30, 30, 230), cv::FILLED);
    }
    return f;
}

void BM_Locate(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    const int w = h * 16 / 9;
    const bool wheel = state.range(1) != 0;
    fishing::Detector d(w, h, fishing::DataPaths::under(empty_folder(), empty_folder() / "none"));
    const cv::Mat f = scene(w, h, wheel);
    bool found = false;
    for (auto _ : state) {
        found = d.locate(f);
        benchmark::DoNotOptimize(found);
    }
    if (found != wheel) state.SkipWithError("the wheel search gave the wrong answer");
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (wheel ? " wheel" : " no wheel"));
}
BENCHMARK(BM_Locate)->Args({720, 1})->Args({720, 0})->Args({1080, 1})->Args({1080, 0})->Args({1440, 1})->Args({1440, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
