// tarnwick-fish: the fishing-wheel bot on its own.
//   tarnwick-fish live [--debug]        plays the minigame on the screen (F8 on/off, F9 ends)
//   tarnwick-fish video PATH [--debug]  replays a recorded video through the same decisions
// The bot's lines go to standard output; a failure is one line on standard
// error and a non-zero exit status.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/quit_signals.h"
#include "fishing/loops.h"
#include "platform/capture.h"
#include "platform/hotkeys.h"
#include "platform/init.h"
#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"

namespace {

int usage() {
    std::cerr << "usage: tarnwick-fish live [--debug] | tarnwick-fish video PATH [--debug]\n";
    return 2;
}

int live(bool debug) {
    platform::init_platform();
    auto hook = platform::open_hotkey_hook();
    if (!hook) {
        std::cerr << "tarnwick-fish: hotkeys: " << hook.error() << "\n";
        return 1;
    }
    auto keys = platform::open_key_injector();
    if (!keys) {
        std::cerr << "tarnwick-fish: key injection: " << keys.error() << "\n";
        return 1;
    }
    fishing::LiveServices sv;
    sv.grabber = platform::screen_grabber_factory();
    sv.hook = hook.value().get();
    sv.keys = keys.value().get();
    sv.layout = &platform::system_layout_switcher();
    sv.clock = &core::steady_clock();
    // A quit signal ends the loop as F9 does, between two frames: a key
    // press in progress is finished and released first.
    sv.should_stop = [] { return core::quit_signal() != 0; };
    fishing::run_live(debug, sv, std::cout);
    return 0;
}

// True while the live loop runs, which ends on a quit signal by itself.
std::atomic<bool> live_running{false};

}  // namespace

int main(int argc, char** argv) {
    // The live loop looks for a quit signal once a frame; a replay holds no
    // key and no file open for writing, so it simply ends.
    core::watch_quit_signals(
        [](int sig) {
            if (!live_running.load()) {
                std::_Exit(core::quit_signal_status(sig));
            }
        },
        // A second signal ends a loop that did not stop: its press goes up first.
        platform::release_held_keys);
    std::set_terminate([] {
        platform::release_held_keys();
        std::abort();
    });
    // Saves cut short by a kill leave their temporary files behind.
    const fishing::DataPaths paths = fishing::default_paths();
    for (const auto& folder : {paths.base_dir, paths.letter_dir, paths.review_dir, paths.debug_dir})
        (void)core::remove_stale_temp_files(folder);
    const std::vector<std::string> args = core::program_args(argc, argv);
    bool debug = false;
    std::vector<std::string> rest;
    for (const auto& a : args) {
        if (a == "--debug")
            debug = true;
        else
            rest.push_back(a);
    }
    try {
        if (rest.size() == 1 && rest[0] == "live") {
            live_running.store(true);
            const int rc = live(debug);
            const int sig = core::quit_signal();
            return sig && rc == 0 ? core::quit_signal_status(sig) : rc;
        }
        if (rest.size() == 2 && rest[0] == "video") {
            fishing::run_video(rest[1], debug, std::cout);
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "tarnwick-fish: " << e.what() << "\n";
        return 1;
    }
}
