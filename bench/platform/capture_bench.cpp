// Screen capture through shared memory against plain image requests, for a
// letter-row region and for the whole screen. Run it on a display, e.g.
//   scripts/with-display.sh build/dev/bin/platform_capture_bench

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
