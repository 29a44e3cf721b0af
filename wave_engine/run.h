#pragma once
// One run of the engine and the routines it is made of. engine.h's run() is
// the entry; this header exposes the pieces so each can be exercised on its
// own with the fake platform.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/json.h"
#include "recognition/colour.h"
#include "wave_engine/engine.h"

namespace wave_engine {

// One read row: letters left to right (capitals), the capture they were read
// from (its boxes pair with the letters), and whether the user should confirm
// a look-alike letter. Empty letters: nothing was read.
struct WaveRead {
    std::vector<std::string> letters;
    cv::Mat frame;
    bool uncertain = false;
};

// A vote tally of one letter slot: letters in the order of their first vote.
struct Tally {
    std::vector<std::pair<std::string, int>> votes;
    void add(const std::string& letter);
    bool empty() const { return votes.empty(); }
    int total() const;
    // The winning letter: most votes, the earliest voted on a tie.
    const std::string& top() const;
    int top_count() const;
    // The second-highest count (the top count on a tie), 0 for a single letter.
    int second() const;
    // At least one vote and the top count leads the runner-up by 2 or more.
    bool leads_clearly() const;
};

// The strip of a monitor the pause-menu test looks at: the left 16 % from
// 15 % to 85 % of the height.
platform::Region pause_menu_strip(const platform::Monitor& m);
// The menu's red, on an 8-bit HSV pixel: hue below 10 or above 170,
// saturation above 140 and value above 80; where that hue meets the plates'
// orange (6 to 9, the hue of dark orange wood), value at least 160 as well.
inline constexpr int MENU_ORANGE_HUE_MIN = 6;
inline constexpr int MENU_BRIGHT_V_MIN = 160;
bool pause_menu_red_pixel(const cv::Vec3b& hsv);
// Whether more than a quarter of a frame's pixels are the menu's red.
bool pause_menu_red(const cv::Mat& frame_bgr);
// The game monitor: entry idx when 0 < idx < count, else entry 1.
int game_monitor_index(int idx, int count);
// Whether inner lies wholly inside outer.
bool holds(const platform::Region& outer, const platform::Region& inner);
// The half-width of the edge band of the edge check: max(6, int(0.5 × median width)).
int edge_band(const detection::Row& boxes);

// File names of the diagnostic images and failure captures. stamp is the local
// date and time "%Y%m%d_%H%M%S"; the first save of a second has the stamp
// alone, the n-th (n > 1) the stamp and "_x<n>", which sorts after every first
// name of that second ("x" after the capitals and "unknown"), so name order is
// time order. A second holds few saves: each follows a hold of the start key
// or a judged round.
std::string local_stamp(double wall_seconds);
std::string counted_stamp(const std::string& stamp, int counter);
std::string fail_capture_name(const std::string& stamp, int counter, const std::vector<std::string>& letters);

// The least time between two captures of one read: one frame of a 60 Hz display.
inline constexpr double VOTE_SPACING = 0.017;
// The time kept back before the row's deadline for each key still to type.
inline constexpr double KEY_RESERVE = 0.12;

enum class PassEnd { go_on, next_pass, next_pass_after_sleep, end_run };

class Run {
public:
    // s is the run's settings copy; wide is its whole capture region.
    Run(EngineHost& host, const EngineDeps& deps, core::StopToken& stop, core::Json s, platform::Region wide);

    // The run: start-up, then passes until the stop or an error.
    void loop();

    // Opens the run's grabber (done by loop(); tests of single routines call it).
    void open_grabber();

    WaveRead _read_wave(const platform::Region& region, int tries = 5);
    // A retry after a read that left slots unread: one capture, OCR on the
    // boxes of the unread slots only, the other slots as read before. Empty
    // letters while a slot is still unread (the read stays pending) or when
    // there is no pending read of this row's length.
    WaveRead _reread_empty(const platform::Region& region);
    bool read_pending() const { return pending_.has_value(); }

    void _human_press(const std::string& ch);
    double _human_gap(double lo, double hi);

    void _hold_start_key();
    bool _pause_menu_open();
    void _press_esc();
    bool _hold_and_confirm(const platform::Region& wide);

    std::optional<platform::Region> _locate_scope(const platform::Region& wide, int tries = 8, double wait = 0.2);
    platform::Region _rescope(const platform::Region& wide, const platform::Region& active);

    std::string _save_esc_debug(const platform::Region& wide);
    void _save_idle_debug(const cv::Mat& frame, int n_boxes);

    recognition::RoundOutcome _watch_result(const cv::Mat* round_frame, const std::vector<std::string>* letters);
    std::optional<std::filesystem::path> _save_fail_capture(const cv::Mat& frame,
                                                             const std::vector<std::string>* letters);

    bool dry() const { return dry_; }
    void set_dry(bool d) { dry_ = d; }
    const core::Json& settings() const { return s_; }

private:
    bool stopped() const { return stop_.stop_requested(); }
    double now() const { return clock_.now(); }
    // Every wait of a run ends at once when the run is stopped; the step
    // after it then sees the stop.
    void sleep(double secs) { clock_.sleep(secs, &stop_); }
    cv::Mat grab(const platform::Region& r);
    detection::Row count_tiles(const cv::Mat& frame);
    void log(const std::string& msg) { host_.log(msg); }

    // Recovery checks of a pass.
    PassEnd edge_check(const detection::Row& boxes);
    PassEnd pause_menu_check();
    PassEnd idle_check(const cv::Mat& frame, int n_boxes);
    // The winners of complete tallies (every slot voted), or empty letters
    // when a slot has no vote.
    WaveRead finish_read(const std::vector<Tally>& votes, const detection::Row& boxes, const cv::Mat& frame);
    // A pass that sees a row of light letters without tile plates.
    PassEnd unplated_row();
    // Typing a read row; true when it stopped because the row vanished.
    bool type_row(const std::vector<std::string>& letters);
    bool after_row(const WaveRead& w, bool aborted, int n_boxes);

    EngineHost& host_;
    EngineDeps deps_;
    core::Clock& clock_;
    core::StopToken& stop_;
    core::Json s_;
    std::unique_ptr<platform::ScreenGrabber> sct_;

    platform::Region wide_region_;
    platform::Region active_region_;
    bool dry_ = false;
    bool armed_ = true;
    int prev_boxes_ = -1;
    int empty_frames_ = 0;
    std::optional<double> wave_t0_;
    // When the row in view was first seen since the last re-press or pass
    // without a row (wave_t0 outlives a re-press).
    std::optional<double> row_t0_;
    double last_wave_ = 0.0;
    double last_retry_ = 0.0;
    std::optional<double> last_edge_rescope_;
    double idle_ = 1.5;
    double budget_ = 7.0;
    bool bad_result_region_said_ = false;
    std::optional<double> last_plate_rescope_;
    // Whether the row in view was located in the whole region before its read.
    bool row_located_ = false;
    // A read of the row in view that left slots unread: its tallies, and the
    // boxes and frame of its last capture.
    struct PendingRead {
        std::vector<Tally> votes;
        detection::Row boxes;
        cv::Mat frame;
    };
    std::optional<PendingRead> pending_;
};

}  // namespace wave_engine
