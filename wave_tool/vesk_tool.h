#pragma once
// The wave-QTE tab: the monitor and capture region, the key-timing fields and
// options, the advanced dialog, the detection test and evaluation windows,
// start and stop of the run worker and the red scan frame around the region
// being read.
//
// Threads: everything runs on the Tk thread except what the run worker calls:
// log(), s(), _capture_region(), monitor_idx(), show_overlay(),
// hide_overlay(), _check_accuracy(), the confirmed-letter set and
// _ask_teach(). Those touch no widget; whatever they show goes to the Tk
// thread through tk::post.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "core/clock.h"
#include "core/json.h"
#include "evaluation/accuracy.h"
#include "platform/capture.h"
#include "shell/tool_tab.h"
#include "shell/ui_widgets.h"
#include "tk/tk.h"
#include "wave_tool/fields.h"
#include "wave_tool/region_selector.h"
#include "wave_tool/scan_frame.h"
#include "wave_tool/teach_dialogs.h"

namespace evaluation {
class WaveSimulator;
}

namespace wave_tool {

class VeskTool;

// The body of one run: plays until stop is requested, on the worker thread.
// Whatever it throws is caught by the tab.
using RunEngine = std::function<void(VeskTool& tab, core::StopToken& stop)>;

enum class BoxKind { info, error };
// Shows a message box over parent and returns when it is closed.
using MessageBoxFn =
    std::function<void(BoxKind kind, const std::string& parent, const std::string& title, const std::string& text)>;
void tk_message_box(BoxKind kind, const std::string& parent, const std::string& title, const std::string& text);

// What the tab runs on. Empty members take the program's own.
struct VeskToolEnv {
    MonitorSource monitors;            // the display's monitor list
    platform::GrabberFactory grabber;  // the screen grabber
    RunEngine engine;                  // the run engine
    MessageBoxFn message_box;          // Tk's message box
    std::function<bool()> bench_ok;    // a grabber opens and the OCR engine was found
    // Builds the benchmark's simulator in its toplevel.
    std::function<std::unique_ptr<evaluation::WaveSimulator>(const std::string& top)> make_simulator;
    std::filesystem::path base_dir;  // the program folder
};

class VeskTool final : public shell::ToolTab {
  public:
    static constexpr const char* NAME = "นั่งสมาธิ";
    // The look-alike letters the teaching mode asks about.
    static inline const std::set<std::string>& TEACH_LETTERS = wave_tool::TEACH_LETTERS;

    VeskTool(const std::string& parent, shell::ToolHost& app, VeskToolEnv env = {});
    ~VeskTool() override;
    VeskTool(const VeskTool&) = delete;
    VeskTool& operator=(const VeskTool&) = delete;

    // The shell's side.
    std::string name() const override { return NAME; }
    std::string widget() const override { return frame_; }
    bool is_running() const override { return running_.load(); }
    void toggle() override;
    void stop() override;
    void shutdown() override;
    void start();

    // Services of the tab to the run worker and the dialogs.
    shell::ToolHost& app() { return app_; }
    shell::Settings& s() { return app_.s(); }
    const std::string& root() const { return root_; }
    const std::filesystem::path& base_dir() const { return base_dir_; }
    // "[สมาธิ] " + msg on the shell's log. Any thread; a line from the worker
    // of a run that has been stopped is dropped.
    void log(const std::string& msg);
    int monitor_idx() const { return monitor_idx_.load(); }
    // The stored capture region, or the automatic band of the chosen monitor.
    // Throws std::runtime_error when the monitor list cannot be read. Any thread.
    Region _capture_region();
    // The stored result region, none when not chosen (or malformed). Any thread.
    std::optional<Region> result_region();
    const platform::GrabberFactory& grabber_factory() const { return env_.grabber; }
    // Letters asked about or confirmed by the user; guarded.
    bool hl_confirmed(const std::string& letter) const;
    std::set<std::string> hl_confirmed() const;
    void confirm_letter(const std::string& letter);
    // Shows the scan frame around region (when show_mask is on) or removes it.
    void show_overlay(const Region& region);
    void hide_overlay();
    // Compares a read row with the simulator's fresh ground truth and logs it.
    void _check_accuracy(const evaluation::ReadLetters& letters);
    // Asks the user about uncertain look-alike letters; blocks the worker.
    void _ask_teach(const cv::Mat& frame, std::vector<std::string>& letters, const core::Json& s);

    // Settings and the advanced dialog. _collect: false when a field is
    // refused (after the error box); saved tells whether the file was written.
    bool _collect(bool* saved = nullptr);
    void open_advanced();
    void _apply_advanced();

    // Monitors and regions.
    std::string _region_text();
    std::string _result_region_text();
    void use_auto_region();
    std::vector<MonitorEntry> _list_monitors();
    void _on_monitor_select(bool flash_only = false);
    void _flash_monitor(const Monitor& mon, const std::string& text);
    void pick_region();
    void pick_result_region();

    // Detection test and evaluation.
    void test_detect();
    void show_stats();
    void reset_stats();
    void open_labeler();
    void toggle_benchmark();
    void _close_benchmark();
    void _bench_poll();
    bool bench_open() const;

    // Teaching.
    void undo_teach();
    void show_learned();

    // Widget paths and Tk variable names, for the dialogs and tests.
    struct Widgets {
        std::string start_btn, status_lbl, help_lbl, box, mon_cb, flash_btn, region_lbl, auto_btn, pick_btn;
        std::string hold_entry, delay_min_entry, delay_max_entry;
        std::string options, options_inner;
        std::string dry_run_check, teach_check, mask_check, menu_check;
        std::string test_btn, adv_btn, undo_btn, learned_btn;
    };
    const Widgets& widgets() const { return w_; }
    // The text variable of an advanced field (val_min ... max_wave_secs).
    const std::string& adv_var(const std::string& key) const;
    const std::vector<std::pair<std::string, std::string>>& adv_vars() const { return adv_vars_; }
    const std::string& hold_var() const { return hold_var_; }
    struct BoolVars {
        std::string dry_run, teach_confuse, show_mask, close_menu, do_hold, repress, save_fails;
    };
    const BoolVars& bool_vars() const { return bv_; }
    const std::vector<MonitorEntry>& mons() const { return _mons; }
    shell::Collapsible& options_section() { return *options_; }
    // The advanced dialog and its members (empty before the first opening).
    const std::string& adv_win() const { return _adv_win; }
    const std::string& result_region_lbl() const { return result_region_lbl_; }
    const std::string& bench_btn() const { return bench_btn_; }
    const std::string& bench_win() const { return _bench_win; }
    evaluation::WaveSimulator* bench_sim() const { return _bench_sim.get(); }
    // The scan frame's strip windows (empty while no frame is shown). Tk thread.
    const std::vector<std::string>& overlay() const { return _overlay; }
    // The stop token of the current run (none before the first start).
    std::shared_ptr<core::StopToken> run_token() const;
    // Waits until every worker started so far has returned (tests).
    void join_workers();
    // Waits at most secs for them; true when none is left running.
    bool join_workers_for(double secs);
    // How long a quit waits for a stopped run to let its keys go: a press
    // lasts at most 0.115 s and the start hold looks at its token every 0.02 s.
    static constexpr double SHUTDOWN_JOIN_SECS = 0.5;
    // Worker threads the tab still holds, ended ones not yet joined included.
    std::size_t held_workers() const;

  private:
    void _build_ui();
    std::string command(std::function<void()> fn, const char* prefix);
    void show_box(BoxKind kind, const std::string& title, const std::string& text);
    void running_look();
    void stopped_look();
    void worker_main(std::shared_ptr<core::StopToken> token, std::uint64_t run_id);
    void stop_run(const std::shared_ptr<core::StopToken>& token);
    // Saves the settings file; a failure is one log line (kept for the box).
    bool save_or_say();
    void overlay_update(const Region& region);
    void overlay_destroy();
    std::optional<Region> stored_region(const std::string& key);
    std::string new_var(const std::string& stem);
    PickHost pick_host();

    shell::ToolHost& app_;
    VeskToolEnv env_;
    std::string root_;
    std::filesystem::path base_dir_;
    std::string frame_;
    std::atomic<int> monitor_idx_{1};
    std::atomic<bool> running_{false};

    mutable std::mutex run_m_;
    std::mutex log_m_;  // a worker's line against the stop of its run
    std::string last_save_error_;
    std::shared_ptr<core::StopToken> stop_flag_;
    std::uint64_t run_id_ = 0;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Every worker not yet joined; finished ones are joined at the next start.
    std::vector<Worker> workers_;

    LetterSet _hl_confirmed;

    std::mutex warn_m_;
    std::set<std::string> warned_;

    Widgets w_;
    std::vector<std::pair<std::string, std::string>> adv_vars_;
    std::string hold_var_;
    BoolVars bv_;
    std::vector<MonitorEntry> _mons;
    std::unique_ptr<shell::Collapsible> options_;

    std::string _adv_win, result_region_lbl_, bench_btn_;
    std::string _bench_win;
    std::unique_ptr<evaluation::WaveSimulator> _bench_sim;
    tk::Timer bench_timer_;
    std::vector<std::string> _overlay;

    // Posted work holds a weak reference, so work that arrives after the tab
    // is gone does nothing.
    std::shared_ptr<VeskTool*> alive_;
};

// The program's run: the run engine on the real screen, keys and layout.
void run_engine(VeskTool& tab, core::StopToken& stop);

// The tab as a tool class of the main window.
std::unique_ptr<shell::ToolTab> make_vesk_tool(const std::string& parent, shell::ToolHost& host);

}  // namespace wave_tool
