// tarnwick-sim: the wave simulator in a window of its own.
//
//   tarnwick-sim          play: type the letters, hold E for the next row
//   tarnwick-sim feed     the row changes by itself every 2 s
//   tarnwick-sim bench    the OCR benchmark on the simulator's own canvas
//   tarnwick-sim pale-done  (tests only) typed letters in a pale colour that
//                           stays glyph ink, so a reader keeps counting them
//
// It lives in the program folder like the main program, so sim_state.json and
// ocr_stats.json are the ones the main program reads. Escape ends it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/quit_signals.h"
#include "evaluation/simulator.h"
#include "recognition/ocr.h"
#include "tk/tk.h"

namespace {
// Light green: bright and weakly saturated, inside the reader's ink thresholds.
constexpr const char* PALE_DONE_FG = "#c8f0d4";
}  // namespace

int main(int argc, char** argv) {
    // A signal ends the simulator as Escape does, once the event loop runs.
    core::watch_quit_signals(
        [](int) {
            tk::post([] {
                if (tk::window_exists(".")) tk::call({"destroy", "."});
            });
        },
        recognition::end_ocr_reads);
    bool bench = false;
    bool feed = false;
    bool pale_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "bench") bench = true;
        if (a == "feed") feed = true;
        if (a == "pale-done") pale_done = true;
    }
    if (bench && !evaluation::BENCH_OK()) {
        std::printf("Benchmark ต้องมี screen grabber, OpenCV และ Tesseract เหมือนตัวโปรแกรมหลัก\n");
        std::fflush(stdout);
    }
    evaluation::prepare_sim_process();
    try {
        tk::init(argv[0]);
    } catch (const tk::TclError& e) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tarnwick-sim: cannot open display \"%s\": %s\n", display ? display : "", e.what());
        return 1;
    }
    if (!core::folder_writable(core::base_dir()))
        std::fprintf(stderr, "tarnwick-sim: the program folder %s cannot be written; sim_state.json and the "
                             "statistics will not be saved\n",
                     core::path_to_utf8(core::base_dir()).c_str());
    (void)core::remove_stale_temp_files(core::base_dir());
    int rc = 0;
    try {
        tk::call({"wm", "attributes", ".", "-topmost", 1});
        evaluation::SimEnv env;
        if (pale_done) env.done_fg = PALE_DONE_FG;
        evaluation::WaveSimulator sim(".", bench, feed, env);
        tk::main_loop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-sim: %s\n", e.what());
        rc = 1;
    }
    // A benchmark read still running would leave its engine child and its
    // temporary folder behind.
    recognition::end_ocr_reads();
    std::fflush(nullptr);
    // The benchmark thread may still be sleeping; leave without running static
    // destructors under it.
    const int sig = core::quit_signal();
    std::_Exit(sig && rc == 0 ? core::quit_signal_status(sig) : rc);
}
