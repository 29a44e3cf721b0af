#pragma once
// A whole run on the fake platform and virtual time: a host that records what
// the engine tells the tab, a scripted row detector, a fake screen on which the
// tests paint the pause menu or the result notice, a key sink and a layout
// switcher that record, and a seeded random source.

#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/clock.h"
#include "core/random.h"
#include "platform/fake/fake_keys.h"
#include "platform/fake/fake_layout.h"
#include "platform/fake/fake_screen.h"
#include "wave_engine/engine.h"
#include "wave_engine/run.h"

namespace enginetest {

using detection::Box;
using detection::Letter;
using detection::Row;
using platform::Region;

// The settings every run starts from: the program's defaults.
core::Json default_settings();

class TestHost : public wave_engine::EngineHost {
public:
    TestHost();
    ~TestHost() override;

    void log(const std::string& msg) override;
    core::Json settings_snapshot() override { return settings; }
    bool show_mask() override { return true; }
    bool close_menu() override { return live_close_menu; }
    std::optional<int> val_min() override { return live_val_min; }
    std::optional<int> sat_max() override { return live_sat_max; }
    core::Result<Region> _capture_region() override { return region; }
    int monitor_idx() override { return monitor; }
    void show_overlay(const Region& r) override { overlays.push_back(r); }
    void hide_overlay() override {}
    void _ask_teach(const cv::Mat& frame, std::vector<std::string>& letters, const core::Json& s) override;
    void _check_accuracy(const std::vector<std::string>& letters) override { checked.push_back(letters); }
    bool _hl_confirmed(const std::string& l) override { return confirmed.count(l) > 0; }
    std::filesystem::path program_dir() override { return dir; }

    std::vector<std::string> logs() const;
    int count_logs(const std::string& prefix) const;
    bool has_log(const std::string& text) const { return count_logs(text) > 0; }

    core::Json settings;
    core::Result<Region> region = Region{100, 200, 400, 100};
    bool live_close_menu = false;
    std::optional<int> live_val_min = 150, live_sat_max = 90;
    int monitor = 1;
    std::vector<Region> overlays;
    std::function<void(std::vector<std::string>&)> teach_answer;
    int teach_calls = 0;
    std::vector<std::vector<std::string>> checked;
    std::set<std::string> confirmed;
    std::filesystem::path dir;
    std::function<void(const std::string&)> on_log;

private:
    mutable std::mutex m_;
    std::vector<std::string> logs_;
};

// One call the engine made of the detector.
struct Call {
    std::string kind;  // "count", "fast", "full", "locate", "learn"
    double time = 0.0;
};

// Tile counts and reads by script. Counts come from `counts` (one per count
// call, the last one repeated) or, when that is empty, from tiles_at(time).
class ScriptedDetector : public wave_engine::RowDetector {
public:
    // When set, the stop is requested as the last scripted count is used up
    // (later counts give 0).
    core::StopToken* stop_when_done = nullptr;
    explicit ScriptedDetector(core::Clock& clock) : clock_(clock) {}

    detection::ReadResult detect_letters_scoped(const cv::Mat& frame, int val_min, int sat_max, bool do_ocr,
                                                bool fast) override;
    std::optional<Box> locate_row_bbox(const cv::Mat& frame, int val_min, int sat_max) override;
    std::optional<int> learn_from_frame(const cv::Mat& frame, const std::vector<std::string>& letters, int val_min,
                                        int sat_max) override;
    std::vector<Letter> ocr_boxes(const cv::Mat& frame, const Row& boxes) override;
    bool plated_row(const cv::Mat&, const Row&) override { return plated(clock_.now()); }

    // Boxes of a row of n tiles: 30 px wide, 40 px apart, from x = 100.
    static Row row_of(int n);

    std::deque<int> counts;
    std::function<int(double)> tiles_at = [](double) { return 0; };
    // The fast read of call i (from 0) for a row of n tiles; default: "A", "B", ...
    std::function<std::vector<Letter>(int i, int n)> fast;
    // The full read for a row of n tiles; default: none for every box.
    std::function<std::vector<Letter>(int n)> full;
    std::function<Row(int n)> boxes = row_of;
    std::function<std::optional<Box>(double)> locate = [](double) { return std::optional<Box>(Box{50, 10, 300, 80}); };
    // The OCR read of the boxes given (call kind "ocr"); default: none for each.
    std::function<std::vector<Letter>(const Row&)> ocr;
    // Whether the row counted at a time stands on plates; default: always.
    std::function<bool(double)> plated = [](double) { return true; };
    std::optional<std::string> throw_on;  // a call kind that throws
    std::vector<std::vector<std::string>> learned;
    int learn_result = 3;

    std::vector<Call> calls;
    int last_count = 0;
    int count_of(const std::string& kind) const;

private:
    core::Clock& clock_;
};

// Letters "A", "B", ... for n tiles (skipping E, the start key).
std::vector<Letter> letters_of(int n);

// Virtual time that tells the test after every sleep, so a stop can arrive in
// the middle of a wait as it would from the Tk thread.
class TestClock final : public core::Clock {
public:
    double now() const override { return v.now(); }
    double wall() const override { return v.wall(); }
    bool sleep(double secs, core::StopToken* token = nullptr) override {
        bool r = v.sleep(secs, token);
        sleeps.push_back(secs);
        tokens.push_back(token);
        if (on_time) on_time(v.now());
        return r;
    }
    core::VirtualClock v{1000.0, 1.7e9};
    std::function<void(double)> on_time;
    std::vector<double> sleeps;
    std::vector<core::StopToken*> tokens;  // the token of each sleep
};

struct World {
    World();

    // A run whose routines a test calls one by one (its grabber is open).
    std::unique_ptr<wave_engine::Run> make_run();

    wave_engine::EngineDeps deps();
    // Runs until the stop; a run that has not stopped by limit seconds of
    // virtual time is stopped and the test fails.
    void run(double limit = 600.0);
    // An error that ended the run, or empty.
    std::string run_error(double limit = 600.0);

    // Key-down names in order, without the start key and Esc.
    std::vector<std::string> typed() const;
    std::vector<platform::fake::KeyEvent> downs(const std::string& key) const;
    std::vector<platform::fake::KeyEvent> letter_downs() const;

    TestClock clock;
    platform::fake::FakeKeySink keys{clock};
    platform::fake::FakeLayoutSwitcher layout{clock};
    platform::fake::FakeScreen screen{clock, &keys};
    ScriptedDetector det{clock};
    core::Random rng{7};
    TestHost host;
    core::StopToken stop;
    std::vector<bool> rounds;

    double stop_at = std::numeric_limits<double>::infinity();
    // Called at every grab and after every sleep with the time.
    std::function<void(double)> on_time;
    cv::Size screen_size{640, 360};
    // Paints the screen (screen_size, black) for a grab; may request the stop.
    std::function<void(cv::Mat&, const platform::fake::FrameContext&)> paint;
    // Real services in place of the fakes (the key sink's held keys are then
    // not checked).
    platform::KeySink* keys_override = nullptr;
    platform::LayoutSwitcher* layout_override = nullptr;
    bool hit_limit = false;
    double start = 1000.0;
    double limit_ = 600.0;
    void tick(double t);
};

// Paints the pause-menu strip of a 640 × 360 monitor red.
void paint_pause_menu(cv::Mat& screen);
// Fills a screen rectangle with a BGR colour.
void fill(cv::Mat& screen, const Region& r, cv::Scalar bgr);

}  // namespace enginetest
