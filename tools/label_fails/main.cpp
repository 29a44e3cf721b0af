// The failure labeller on its own: walks the captures in the program folder's
// fails folder in a window of its own and ends when that window closes.

#include <cstdio>
#include <cstdlib>

#include "core/files.h"
#include "evaluation/labeler.h"
#include "recognition/recognition.h"
#include "shell/ui_widgets.h"
#include "tk/tk.h"

int main(int argc, char** argv) {
    (void)argc;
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
        std::fprintf(stderr, "label_fails: %s\n", e.what());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::fflush(nullptr);
    std::_Exit(0);
}
