#pragma once
// The wave simulator's window: a practice copy of the wave minigame drawn on a
// Tk canvas of its own, with the OCR benchmark in benchmark mode.
//
// Threads: everything here runs on the Tk thread except the benchmark thread
// (bench_worker.h), which meets the window only through BenchShared and
// tk::post.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/random.h"
#include "evaluation/bench_worker.h"
#include "evaluation/sim_model.h"
#include "platform/region.h"
#include "tk/tk.h"

namespace evaluation {

// True when this build can run the benchmark (screen grabber, detection and
// statistics are all part of it). The tab asks before it opens the benchmark.
bool BENCH_OK();

// Process set-up the stand-alone program does before Tk opens the display
// (the platform layer's thread support).
void prepare_sim_process();

// The benchmark's real wiring: the screen grabber, detect_sequence with the
// benchmark's thresholds, and the statistics' record.
BenchDeps screen_bench_deps(std::function<void(const std::string&)> log);

// What a simulator runs on. The defaults are the program's: the steady clock,
// a process-wide random source, sim_state.json in the program folder and the
// real benchmark wiring; tests replace them.
struct SimEnv {
    core::Clock* clock = nullptr;
    core::Random* rng = nullptr;
    std::filesystem::path sync_file;  // empty: SYNC_PATH()
    std::optional<bool> bench_ok;     // none: BENCH_OK()
    std::function<BenchDeps()> bench_deps;  // none: screen_bench_deps(log)
    std::function<void(const std::string&)> log;  // none: a line on standard error
    // Colour of the letters already typed; empty: DONE_FG. The end-to-end tests
    // use a pale one that the row reader still counts as glyph ink.
    std::string done_fg;
};

// The families that stand in for the ones the window is designed with, chosen
// among the fonts installed: a serif for the letters and header, a sans for the
// state banner, a monospace for the benchmark line and statistics.
struct SimFonts {
    std::string serif;
    std::string sans;
    std::string mono;
};
const SimFonts& sim_fonts();

class WaveSimulator : public WaveModel {
public:
    // root: an existing Tk window path ("." or a toplevel); the simulator takes
    // it over (title, background, keys, focus) and draws into a canvas packed in
    // it. Returns with the first frame drawn and the frame timer running.
    explicit WaveSimulator(std::string root, bool bench = false, bool feed = false, SimEnv env = {});
    ~WaveSimulator() override;

    const std::string& root() const { return root_; }
    const std::string& canvas() const { return canvas_; }

    // The host's close path: benchmark mode off for good. The worker and a row
    // advance already posted stop at their next check.
    void end_bench();

    // The benchmark's shared values, each read whole.
    LastBench last_bench() const { return shared_->view().last; }
    long bench_checks() const { return shared_->view().checks; }
    long bench_ok() const { return shared_->view().ok; }
    std::shared_ptr<BenchShared> shared() const { return shared_; }
    bool bench_worker_started() const { return worker_started_; }
    // True once the benchmark thread has ended; its error text ("" for a normal end).
    bool bench_worker_finished() const { return worker_finished_; }
    const std::string& bench_worker_error() const { return worker_error_; }

    // Screen rectangle of the canvas (after pending geometry work).
    platform::Region _canvas_region();

    // One frame: draws, runs the E-hold restart, arms the next frame.
    void _tick();
    // A rounded rectangle as one smoothed polygon; kw are further canvas item
    // options ({"-fill", "#000", ...}). Passing -smooth is an error (no item).
    void _round_rect(double x0, double y0, double x1, double y1, double r, const std::vector<tk::Obj>& kw);

    void _start_bench_worker();
    void _bench_advance();
    void _feed_tick();

protected:
    bool bench_mode() const override { return shared_->on(); }
    void clear_bench() override { shared_->stop(); }
    void on_new_round() override;

private:
    struct Resolved {};
    WaveSimulator(Resolved, std::string root, bool bench, bool feed, SimEnv env);
    void draw_frame();
    void key_pressed(const std::string& keysym, unsigned long time);
    void key_released(const std::string& keysym, unsigned long time);
    void flush_releases();
    void log(const std::string& line) const;

    std::string root_;
    std::string canvas_;
    SimEnv env_;
    std::shared_ptr<BenchShared> shared_;
    // Cleared by the destructor: callbacks bound to the window or posted by the
    // benchmark thread check it before they touch this object.
    std::shared_ptr<bool> alive_;
    tk::Timer frame_timer_;
    tk::Timer feed_timer_;
    tk::Timer bench_timer_;
    tk::Command release_flush_;
    std::vector<std::pair<std::string, unsigned long>> pending_releases_;
    bool flush_scheduled_ = false;
    bool worker_started_ = false;
    bool worker_finished_ = false;
    std::string worker_error_;
    std::string last_gt_error_;
};

}  // namespace evaluation
