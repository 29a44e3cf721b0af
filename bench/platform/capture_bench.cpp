// Screen capture through shared memory against plain image requests, for a
// letter-row region and for the whole screen. Run it on a display, e.g.
//   scripts/with-display.sh build/dev/bin/platform_capture_bench
//
// Each benchmark opens and closes grabbers of its own; a display server that
// resets when its last client leaves would then start anew between them (and
// lose what was drawn on it), so one connection is held for the whole run.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "platform/capture.h"

namespace {

void grab(benchmark::State& state, platform::CaptureMethod method, platform::Region region) {
    auto g = platform::open_screen_grabber(method);
    if (!g) {
        state.SkipWithError(g.error().c_str());
        return;
    }
    auto& grabber = *g.value();
    for (auto _ : state) {
        auto f = grabber.grab(region);
        if (!f) {
            state.SkipWithError(f.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(f.value().data);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(region.width) * region.height * 3);
}

const platform::Region ROW{660, 756, 600, 120};
const platform::Region SCREEN{0, 0, 1920, 1080};

void BM_Shm_600x120(benchmark::State& s) { grab(s, platform::CaptureMethod::SharedMemory, ROW); }
void BM_GetImage_600x120(benchmark::State& s) { grab(s, platform::CaptureMethod::PlainRequest, ROW); }
void BM_Shm_1920x1080(benchmark::State& s) { grab(s, platform::CaptureMethod::SharedMemory, SCREEN); }
void BM_GetImage_1920x1080(benchmark::State& s) { grab(s, platform::CaptureMethod::PlainRequest, SCREEN); }

BENCHMARK(BM_Shm_600x120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetImage_600x120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Shm_1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetImage_1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto held = platform::open_screen_grabber(platform::CaptureMethod::PlainRequest);
    if (!held) std::fprintf(stderr, "no display connection to hold: %s\n", held.error().c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
