#pragma once
// The program's one main window: header, tool notebook, log panel with its
// on-screen copy, global hotkeys, reload and quit. Everything here runs on the
// Tk thread except log(), which any thread may call.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_platform.h"
#include "shell/log_queue.h"
#include "shell/settings.h"
#include "shell/tool_tab.h"
#include "tk/tk.h"

namespace app {

// The shell's shared services, named here as the main window uses them.
using shell::LogQueue;
using shell::RecentLog;
using shell::Settings;
using shell::SETTINGS_PATH;
using shell::ToolFactory;
using shell::ToolHost;
using shell::ToolTab;

// The tool classes of this build, in tab order, resolved when the main window
// builds its notebook. The tool issues add their classes here.
std::vector<ToolFactory> tool_classes();

// The window's scale for a pixel density: ppi / 96 within 1.0 to 3.0; 1.0 when
// the density is unknown.
double window_scale_for(std::optional<double> ppi);
// The panes' scale: ppi / 96, at least 1.0, without an upper bound.
double pane_scale_for(std::optional<double> ppi);

struct MainAppOptions {
    std::filesystem::path settings_path = SETTINGS_PATH;
    // Tools in tab order; the program passes tool_classes().
    std::vector<ToolFactory> tools;
    // The desktop services; null gives the desktop's own.
    std::shared_ptr<ShellPlatform> platform;
    // The screen's pixels per inch; unset asks Tk (tests set other densities).
    std::optional<double> pixels_per_inch;
};

class MainApp final : public ToolHost {
  public:
    static constexpr const char* OV_TRANS = "#010203";
    static constexpr const char* OV_GRAB = "#12151f";
    static constexpr const char* OV_CHIP = "#141414";

    // Builds the whole window on root, registers the hotkeys and arms the
    // first log poll.
    explicit MainApp(const std::string& root = ".", MainAppOptions options = {});
    ~MainApp() override;
    MainApp(const MainApp&) = delete;
    MainApp& operator=(const MainApp&) = delete;

    // ToolHost
    Settings& s() override { return s_; }
    core::Result<void> save_settings() override;
    void log(const std::string& msg) override;
    std::string root() const override { return root_; }
    void claim_start(ToolTab& tool) override;

    const std::vector<std::unique_ptr<ToolTab>>& tools() const { return tools_; }
    // The tool of the selected page; the first tool when the lookup fails;
    // null when there is no tool at all.
    ToolTab* current_tool();
    void toggle_current();
    // Starts a fresh copy of the program and quits 300 ms later.
    void reload_app();
    // Shuts every tool down, removes the hotkeys and destroys the root.
    void quit();

    // The update button's command. The updater installs it; until then the
    // button does nothing.
    void check_update();
    void set_update_command(std::function<void()> command) { update_command_ = std::move(command); }

    // A function that any thread may call to run work on the Tk thread; the
    // work is dropped when this window is gone by then. Take it on the Tk thread.
    std::function<void(std::function<void()>)> poster() const;

    // Widget paths, for the tools' dialogs and for tests.
    struct Widgets {
        std::string header, title, version, hint, bottom, update_button, reload_button, topmost_check;
        std::string pane, nb, log_frame, overlay_check, move_button, copy_button, clear_button, log_txt, menu;
        std::string top_var, log_ov_var;
    };
    const Widgets& widgets() const { return w_; }
    double window_scale() const { return window_scale_; }
    double pane_scale() const { return pane_scale_; }
    bool split_placed() const { return split_placed_; }
    const RecentLog& recent() const { return _recent; }
    // The overlay window's path, or empty while there is none.
    const std::string& log_overlay() const { return log_overlay_; }
    bool log_ov_moving() const { return log_ov_moving_; }
    // The text the overlay shows.
    std::string log_ov_text() const;
    const std::optional<std::string>& settings_load_error() const { return settings_load_error_; }

  private:
    void _build_ui();
    void initialize_split(int height);
    void _toggle_topmost();
    void _on_tab_changed();
    void _register_hotkeys();
    void _poll_log();
    void _copy_selection();
    void _copy_all();
    void _copy_text(const std::string& text);
    void _clear_log();
    void _toggle_log_overlay();
    void _sync_log_overlay();
    void _create_log_overlay();
    void _destroy_log_overlay();
    void _logov_keep_top();
    void _logov_clickthrough(bool on);
    void _refresh_log_overlay();
    void _logov_move();
    void _logov_release();

    std::string child(const std::string& name) const;
    // A Tcl command calling fn, deleted with the root window.
    std::string command(std::function<void()> fn, const char* prefix);

    std::string root_;
    MainAppOptions opts_;
    std::shared_ptr<ShellPlatform> platform_;
    Settings s_;
    std::optional<std::string> settings_load_error_;
    std::mutex save_mutex_;
    LogQueue log_q_;
    shell::LogCopy log_copy_;
    RecentLog _recent;
    std::vector<std::unique_ptr<ToolTab>> tools_;
    Widgets w_;
    double window_scale_ = 1.0;
    double pane_scale_ = 1.0;
    bool split_placed_ = false;
    std::string split_command_;
    std::string log_overlay_;
    std::string log_ov_status_;
    bool log_ov_moving_ = false;
    int overlay_count_ = 0;
    bool poll_failing_ = false;
    bool quitting_ = false;
    std::function<void()> update_command_;

    tk::Timer poll_timer_, overlay_sync_timer_, warning_timer_, keep_top_timer_, reload_timer_;
    // Posted work holds a weak reference, so a late post after the window is
    // gone does nothing.
    std::shared_ptr<MainApp*> alive_;
};

}  // namespace app
