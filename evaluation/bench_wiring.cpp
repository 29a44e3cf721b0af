// The benchmark's real wiring: the screen, the row detection and the statistics.
#include <utility>

#include "detection/detect.h"
#include "evaluation/accuracy.h"
#include "evaluation/simulator.h"
#include "platform/capture.h"
#include "platform/init.h"
#include "recognition/recognition.h"

namespace evaluation {

void prepare_sim_process() { platform::init_platform(); }

BenchDeps screen_bench_deps(std::function<void(const std::string&)> log) {
    // The benchmark reads and learns with the user's own template store:
    // recognition comes up as in the main program (engine search, store load,
    // purges) on this, the Tk thread, before the worker exists.
    recognition::init_recognition();
    BenchDeps d;
    d.make_grabber = platform::screen_grabber_factory();
    d.read = [](const cv::Mat& frame) {
        return detection::detect_sequence(frame, BENCH_VAL_MIN, BENCH_SAT_MAX).letters;
    };
    d.record = [](const std::vector<std::string>& read, const std::vector<std::string>& truth) {
        return record(read, truth).matched;
    };
    d.post = [](std::function<void()> fn) { tk::post(std::move(fn)); };
    d.log = std::move(log);
    d.clock = &core::steady_clock();
    return d;
}

}  // namespace evaluation
