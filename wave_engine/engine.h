#pragma once
// The run engine of the wave-QTE tab: one run is one call of run() on a worker
// thread of its own. It holds the start key, narrows the capture to the letter
// row, reads each stable row by voting over several captures, types it with
// human-like timing, watches the round's result notice, learns from a passed
// round and recovers from the pause menu, a row at the edge of the capture and
// a row that stays away.
//
// Every effect goes through an interface: the host (the tab) for log lines,
// settings, the scan frame, teaching and accuracy checks; the dependencies for
// time, the screen, the keys, the keyboard layout, the row detector and the
// random source. Tests drive whole runs on a virtual clock with the fake
// platform.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/clock.h"
#include "core/json.h"
#include "core/random.h"
#include "core/result.h"
#include "detection/types.h"
#include "evaluation/accuracy.h"
#include "platform/capture.h"
#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"
#include "platform/region.h"

namespace wave_engine {

// The look-alike letters the teaching dialog asks about.
inline const std::set<std::string>& DEFAULT_TEACH_LETTERS() {
    static const std::set<std::string> letters{"L", "I", "T"};
    return letters;
}

// What the run needs of the tab. Called on the run's worker thread unless
// said otherwise; every call must be safe from there.
class EngineHost {
public:
    virtual ~EngineHost() = default;

    // One log line; the host adds its tag and the time. Any thread.
    virtual void log(const std::string& msg) = 0;

    // A copy of the shared settings map, taken once at the start of a run.
    virtual core::Json settings_snapshot() = 0;

    // Live reads of the shared settings, at each use. close_menu: absent is
    // false. val_min / sat_max: none when absent or not an integer.
    virtual bool show_mask() = 0;
    virtual bool close_menu() = 0;
    virtual std::optional<int> val_min() = 0;
    virtual std::optional<int> sat_max() = 0;

    // The whole capture region of this run: the settings' region, else the
    // automatic region of the chosen monitor; an error when neither can be had.
    virtual core::Result<platform::Region> _capture_region() = 0;

    // The chosen game monitor's index in the grabber's monitor list (entry 0 is
    // the whole desktop). Read at each pause-menu test and diagnostic save.
    virtual int monitor_idx() = 0;

    // Moves the scan-frame overlay over region (or hides it when show_mask is
    // off); returns at once.
    virtual void show_overlay(const platform::Region& region) = 0;
    virtual void hide_overlay() = 0;

    // Shows the teaching dialog for the uncertain look-alike letters of the
    // read row and blocks the worker, without a time-out, until it closes. The
    // answers are written into letters in place; settings is the run's copy.
    virtual void _ask_teach(const cv::Mat& frame, std::vector<std::string>& letters,
                            const core::Json& settings) = 0;

    // Compares a row read in a dry run with the simulator's ground truth and
    // logs the verdict; nothing without ground truth.
    virtual void _check_accuracy(const std::vector<std::string>& letters) = 0;

    // The look-alike letters, and whether the user has confirmed one of them
    // already (the set is written by the teaching dialogs and guarded by the
    // host).
    virtual std::set<std::string> TEACH_LETTERS() { return DEFAULT_TEACH_LETTERS(); }
    virtual bool _hl_confirmed(const std::string& letter) = 0;

    // The program folder; the run writes into its debug and fails folders.
    virtual std::filesystem::path program_dir() = 0;
};

// The letter-row detection as the run uses it, behind an interface so that
// scenario tests can script the tile counts and the reads.
class RowDetector {
public:
    virtual ~RowDetector() = default;
    virtual detection::ReadResult detect_letters_scoped(const cv::Mat& frame_bgr, int val_min, int sat_max,
                                                        bool do_ocr = true, bool fast = false) = 0;
    virtual std::optional<detection::Box> locate_row_bbox(const cv::Mat& frame_bgr, int val_min,
                                                          int sat_max) = 0;
    // Teaches the frame's glyphs; the number taught, or none when boxes and
    // letters do not pair.
    virtual std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, const std::vector<std::string>& letters,
                                                int val_min, int sat_max) = 0;
    // The full recogniser (templates, then OCR) on the given boxes only, one
    // entry per box.
    virtual std::vector<detection::Letter> ocr_boxes(const cv::Mat& frame_bgr, const detection::Row& boxes);
    // Whether the row's glyphs stand on tile plates: a line of light letters
    // on the ground (a title) is no row.
    virtual bool plated_row(const cv::Mat& frame_bgr, const detection::Row& boxes);
};

// The detector over the process-wide template store.
RowDetector& default_row_detector();

// Counts one judged round; gives (rounds, passed, failed) after the update.
using RoundTotals = evaluation::RoundTotals;
using RoundRecorder = std::function<RoundTotals(bool passed)>;
// The recorder over the statistics file of the program folder.
RoundRecorder default_round_recorder();

// The services a run uses. Every pointer must outlive the run.
struct EngineDeps {
    core::Clock* clock = nullptr;               // all sleeps and deadlines
    platform::GrabberFactory open_grabber;      // one grabber per run, closed on every exit
    platform::KeySink* keys = nullptr;
    platform::LayoutSwitcher* layout = nullptr;
    RowDetector* detector = nullptr;
    core::Random* random = nullptr;             // the process-wide random source
    RoundRecorder record_round;                 // empty: default_round_recorder()
};

// The program's own services: steady clock, the X11 screen, key injector,
// layout switcher, the default detector and the process-wide random source.
// The key injector is opened on the first call; an error when it cannot be.
core::Result<EngineDeps> system_deps();

// One run, on the calling (worker) thread, until stop is requested or an error
// ends it. Returns normally after a stop. An error (no capture region, a
// grabber that cannot be opened or fails, a detector that throws, a key the
// injector refuses, a settings copy without a required key or with a wrong
// type) is thrown as std::exception after the grabber has been closed and every
// key released; the caller's worker top logs it and resets the tab.
void run(EngineHost& host, const EngineDeps& deps, core::StopToken& stop);

}  // namespace wave_engine
