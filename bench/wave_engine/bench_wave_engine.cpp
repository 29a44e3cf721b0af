// Speed of the run engine where time is short: the recount before every key
// (grab of the narrowed region and the tile count), one fast read of the wave
// reader, and the whole way from a stable row to the first key down.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "bench/scratch_folder.h"
#include "core/clock.h"
#include "detection/detect.h"
#include "fixtures.h"
#include "platform/fake/fake_keys.h"
#include "platform/fake/fake_layout.h"
#include "platform/fake/fake_screen.h"
#include "recognition/template_store.h"
#include "wave_engine/engine.h"
#include "wave_engine/run.h"

namespace {

using platform::Region;

// The store must never reach the program folder's real file.
const bool private_home = [] {
    const auto& dir = benchsupport::scratch_folder();
    if (!dir.empty()) setenv("TARNWICK_HOME", dir.c_str(), 1);
    return true;
}();

const std::string LETTERS = "QWRTYUPASDFG";

// A 1920 × 1080 screen with a row of twelve tiles, and the narrowed region
// around it as the engine would locate it.
struct Scene {
    Scene() : screen(cv::Mat(1080, 1920, CV_8UC3, fixtures::BACKGROUND)) {
        fixtures::TileRow row;
        row.letters = LETTERS;
        row.first_cx = 600;
        row.cy = 800;
        fixtures::draw_row(screen, row);
        Region wide{0, 700, 1920, 200};
        cv::Mat band = screen(cv::Rect(wide.left, wide.top, wide.width, wide.height));
        auto bb = detection::locate_row_bbox(band, 150, 90);
        narrow = bb ? Region{wide.left + bb->x, wide.top + bb->y, bb->width, bb->height} : wide;
        // A store that knows the row: taught from the row itself.
        cv::Mat frame = screen(cv::Rect(narrow.left, narrow.top, narrow.width, narrow.height)).clone();
        recognition::template_store().clear();
        (void)detection::learn_from_frame(frame, std::string_view(LETTERS), 150, 90);
    }
    cv::Mat screen;
    Region narrow;
};

const Scene& scene() {
    static const Scene s;
    return s;
}

// The host of a bench run: silent.
class QuietHost final : public wave_engine::EngineHost {
public:
    void log(const std::string&) override {}
    core::Json settings_snapshot() override { return settings; }
    bool show_mask() override { return false; }
    bool close_menu() override { return false; }
    std::optional<int> val_min() override { return 150; }
    std::optional<int> sat_max() override { return 90; }
    core::Result<Region> _capture_region() override { return Region{0, 700, 1920, 200}; }
    int monitor_idx() override { return 1; }
    void show_overlay(const Region&) override {}
    void hide_overlay() override {}
    void _ask_teach(const cv::Mat&, std::vector<std::string>&, const core::Json&) override {}
    void _check_accuracy(const std::vector<std::string>&) override {}
    bool _hl_confirmed(const std::string&) override { return true; }
    std::filesystem::path program_dir() override { return "/nonexistent"; }
    core::Json settings;
};

core::Json bench_settings() {
    core::Json s = core::Json::object();
    s["dry_run"] = false;
    s["do_hold"] = false;
    s["val_min"] = 150;
    s["sat_max"] = 90;
    s["key_delay_min"] = 0.08;
    s["key_delay_max"] = 0.2;
    s["repress_start"] = false;
    s["after_delay"] = 0.3;
    s["loop_delay"] = 0.05;
    s["hold_key"] = "e";
    s["hold_duration"] = 0.8;
    s["settle_secs"] = 0.0;
    s["result_region"] = nullptr;
    s["save_fails"] = false;
    return s;
}

// The recount before a key: one grab of the narrowed region and the tile count.
void BM_PerKeyRecount(benchmark::State& state) {
    const Scene& sc = scene();
    core::VirtualClock clock;
    platform::fake::FakeScreen screen(clock);
    screen.replay({sc.screen});
    auto g = screen.open().value();
    auto& det = wave_engine::default_row_detector();
    std::size_t n = 0;
    for (auto _ : state) {
        cv::Mat f = g->grab(sc.narrow).value();
        n = det.detect_letters_scoped(f, 150, 90, false, false).boxes.size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["tiles"] = static_cast<double>(n);
}
BENCHMARK(BM_PerKeyRecount)->Unit(benchmark::kMillisecond);

// One capture of the wave reader: grab and fast read of a twelve-tile row.
void BM_WaveReaderFastRead12Tiles(benchmark::State& state) {
    const Scene& sc = scene();
    core::VirtualClock clock;
    platform::fake::FakeScreen screen(clock);
    screen.replay({sc.screen});
    auto g = screen.open().value();
    auto& det = wave_engine::default_row_detector();
    std::size_t read = 0;
    for (auto _ : state) {
        cv::Mat f = g->grab(sc.narrow).value();
        auto r = det.detect_letters_scoped(f, 150, 90, true, true);
        read = 0;
        for (const auto& l : r.letters) read += l.has_value();
        benchmark::DoNotOptimize(r);
    }
    state.counters["letters_read"] = static_cast<double>(read);
}
BENCHMARK(BM_WaveReaderFastRead12Tiles)->Unit(benchmark::kMillisecond);

// From the pass that finds the row stable to the first key down, with the
// settle wait off: the count of that pass, the pause-menu test, the voting
// read (two agreeing captures), the layout switch and the recount before the
// key. Sleeps run on a virtual clock; the time is measured on the real one.
class TimedDetector final : public wave_engine::RowDetector {
public:
    detection::ReadResult detect_letters_scoped(const cv::Mat& f, int v, int s, bool do_ocr, bool fast) override {
        if (!do_ocr && !fast && ++counts == 2) stable = std::chrono::steady_clock::now();
        return wave_engine::default_row_detector().detect_letters_scoped(f, v, s, do_ocr, fast);
    }
    std::optional<detection::Box> locate_row_bbox(const cv::Mat& f, int v, int s) override {
        return wave_engine::default_row_detector().locate_row_bbox(f, v, s);
    }
    std::optional<int> learn_from_frame(const cv::Mat&, const std::vector<std::string>&, int, int) override {
        return 0;
    }
    int counts = 0;
    std::chrono::steady_clock::time_point stable;
};

class FirstKeyStop final : public platform::KeySink {
public:
    FirstKeyStop(core::StopToken& stop) : stop_(stop) {}
    core::Result<void> key_down(std::string_view) override {
        if (!first) {
            first = std::chrono::steady_clock::now();
            stop_.request_stop();
        }
        return {};
    }
    core::Result<void> key_up(std::string_view) override { return {}; }
    std::optional<std::chrono::steady_clock::time_point> first;

private:
    core::StopToken& stop_;
};

void BM_StableRowToFirstKeyDown(benchmark::State& state) {
    const Scene& sc = scene();
    for (auto _ : state) {
        core::VirtualClock clock;
        platform::fake::FakeScreen screen(clock);
        screen.replay({sc.screen});
        core::StopToken stop;
        FirstKeyStop keys(stop);
        platform::fake::FakeLayoutSwitcher layout(clock);
        TimedDetector det;
        core::Random rng(1);
        QuietHost host;
        host.settings = bench_settings();
        wave_engine::EngineDeps d;
        d.clock = &clock;
        d.open_grabber = screen.factory();
        d.keys = &keys;
        d.layout = &layout;
        d.detector = &det;
        d.random = &rng;
        d.record_round = [](bool) { return wave_engine::RoundTotals{}; };
        wave_engine::run(host, d, stop);
        if (!keys.first) {
            state.SkipWithError("no key was typed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*keys.first - det.stable).count());
    }
}
BENCHMARK(BM_StableRowToFirstKeyDown)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
