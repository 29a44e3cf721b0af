// The failure labeller on its own: walks the captures in the program folder's
// fails folder in a window of its own and ends when that window closes.

#include <cstdio>
#include <cstdlib>

#include "core/files.h"
#include "core/quit_signals.h"
#include "evaluation/labeler.h"
#include "recognition/ocr.h"
#include "recognition/recognition.h"
#include "shell/ui_widgets.h"
#include "tk/tk.h"

int main(int argc, char** argv) {
    (void)argc;
    // A signal closes the window as the user would, once the event loop
    // runs; each teaching is saved whole before the next event is handled.
    core::watch_quit_signals(
        [](int) {
            tk::post([] {
                if (tk::window_exists(".")) tk::call({"destroy", "."});
            });
        },
        recognition::end_ocr_reads);
    // X11 works in physical pixels already: there is no DPI awareness to ask for.
    try {
        tk::init(argv[0]);
    } catch (const tk::TclError& e) {
        std::fprintf(stderr, "label_fails: cannot open the display: %s\n", e.what());
        return 1;
    }
    try {
        (void)core::remove_stale_temp_files(core::base_dir());
        // The labeller reads and teaches the template store: load it first.
        recognition::init_recognition();
        shell::apply_dark_theme(".");
        evaluation::Labeler::open(".");
        tk::main_loop();
    } catch (const std::exception& e) {
        // A quit that came while a box was open ends that box's own loop with
        // an error; the walk itself had nothing left to save.
        if (int sig = core::quit_signal()) {
            recognition::end_ocr_reads();
            std::fflush(nullptr);
            std::_Exit(core::quit_signal_status(sig));
        }
        std::fprintf(stderr, "label_fails: %s\n", e.what());
        recognition::end_ocr_reads();
        std::fflush(nullptr);
        std::_Exit(1);
    }
    recognition::end_ocr_reads();
    std::fflush(nullptr);
    const int sig = core::quit_signal();
    std::_Exit(sig ? core::quit_signal_status(sig) : 0);
}
