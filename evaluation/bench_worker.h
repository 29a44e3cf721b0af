#pragma once
// The simulator's OCR benchmark: a thread that grabs the simulator's own canvas
// from the screen, reads the row, counts the read against the row's true
// letters and leaves the verdict on screen before it asks the Tk thread for the
// next row.
//
// Threads: BenchShared is the one meeting point of the benchmark thread and the
// Tk thread. Each value is read and replaced whole under its lock, so a frame
// never shows a banner that mixes two results. run_bench_worker() makes no Tk
// call: it hands the row advance and its own end to the Tk thread through
// BenchDeps::post.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/clock.h"
#include "evaluation/sim_model.h"
#include "platform/capture.h"
#include "platform/region.h"

namespace evaluation {

class BenchShared {
public:
    explicit BenchShared(bool on);

    // Benchmark mode: only ever goes from on to off.
    bool on() const { return !stop_.stop_requested(); }
    void stop() { stop_.request_stop(); }
    // The benchmark's waits end early when the mode ends.
    core::StopToken& token() { return stop_; }

    // What the next read takes: the canvas on screen and the row shown in it.
    struct Target {
        platform::Region region;
        std::vector<std::string> truth;
    };
    void set_region(const platform::Region& region);
    void set_truth(const std::vector<std::string>& truth);
    Target target() const;

    // A read that ended: counted, and shown.
    void publish_read(const BenchOutcome& outcome);
    // A read that failed: shown as (none, "err", first 30 characters), not counted.
    void publish_error(const std::string& message);
    // A new row is being read.
    void set_checking();

    struct View {
        LastBench last;
        long checks = 0;
        long ok = 0;
    };
    View view() const;

private:
    core::StopToken stop_;
    mutable std::mutex m_;
    platform::Region region_;
    std::vector<std::string> truth_;
    LastBench last_;
    long checks_ = 0;
    long ok_ = 0;
};

// The first n characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n);

// What the benchmark thread works with; the program wires the real screen,
// detection and statistics, tests hand in their own.
struct BenchDeps {
    // Opens the thread's own grabber.
    platform::GrabberFactory make_grabber;
    // Reads the row's letters from a frame (one entry per box, none when unread).
    std::function<std::vector<std::optional<std::string>>(const cv::Mat& frame)> read;
    // Counts a read against the truth; the whole-row verdict.
    std::function<std::optional<bool>(const std::vector<std::string>& read, const std::vector<std::string>& truth)>
        record;
    // Runs a function on the Tk thread.
    std::function<void(std::function<void()>)> post;
    // One line for the log (any thread).
    std::function<void(const std::string&)> log;
    core::Clock* clock = nullptr;
};

// Body of the benchmark thread. advance runs on the Tk thread (through
// deps.post) after each shown verdict; finished runs there once when the thread
// ends, with "" for a normal end and the error text otherwise. Never throws.
void run_bench_worker(std::shared_ptr<BenchShared> shared, BenchDeps deps, std::function<void()> advance,
                      std::function<void(const std::string&)> finished);

}  // namespace evaluation
