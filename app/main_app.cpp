#include "app/main_app.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>

#include "app/version.h"
#include "core/numeric.h"
#include "shell/scroll_frame.h"
#include "shell/ui_widgets.h"

namespace app {

using core::Json;

namespace {

constexpr int POLL_MS = 100;
constexpr int KEEP_TOP_MS = 2000;
constexpr long long TRIM_ABOVE = 500;

const char* SETTINGS_WARNING_TAIL =
    " — ค่าทั้งหมดถูกรีเซ็ตเป็นค่าเริ่มต้น (macro/ดีเลย์/ตำแหน่งคลิก/แท็บที่เลือกไว้ หายทั้งหมด) เช็คการตั้งค่าก่อนกดเริ่ม!";

std::string upper_ascii(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// A stored hotkey as the hint line shows it. A value that is not text (a
// hand-edited file) is shown as its JSON text.
std::string hotkey_label(const std::optional<Json>& v) {
    if (!v)
        return "";
    return upper_ascii(v->is_string() ? v->get<std::string>() : core::dump_json(*v));
}

tk::Obj pad(int a, int b) {
    return std::vector<tk::Obj>{a, b};
}

// The line number part of a text index "line.char".
long long index_line(const std::string& index) {
    return std::stoll(index.substr(0, index.find('.')));
}

// Replaces the handler of sequence on tag (no "+"): pressing "move" again
// during move mode leaves exactly one set of handlers.
void bind_replace(const std::string& tag, const std::string& sequence, std::function<void(int, int)> fn,
                  const std::string& owner) {
    std::string name = tk::create_command(
        [fn = std::move(fn)](const std::vector<tk::Obj>& a) {
            fn(a.size() > 0 ? static_cast<int>(a[0].to_int()) : 0,
               a.size() > 1 ? static_cast<int>(a[1].to_int()) : 0);
            return tk::Obj();
        },
        owner, "ovbind");
    tk::call({"bind", tag, sequence, name + " %X %Y"});
}

}  // namespace

double window_scale_for(std::optional<double> ppi) {
    if (!ppi)
        return 1.0;
    return std::clamp(*ppi / 96.0, 1.0, 3.0);
}

double pane_scale_for(std::optional<double> ppi) {
    if (!ppi)
        return 1.0;
    return std::max(*ppi / 96.0, 1.0);
}

MainApp::MainApp(const std::string& root, MainAppOptions options)
    : root_(root), opts_(std::move(options)), alive_(std::make_shared<MainApp*>(this)) {
    platform_ = opts_.platform ? opts_.platform : std::shared_ptr<ShellPlatform>(make_desktop_platform());

    tk::call({"wm", "title", root_, std::string("Tarnwick v") + APP_VERSION});

    std::optional<double> ppi = opts_.pixels_per_inch;
    if (!ppi) {
        try {
            ppi = tk::call({"winfo", "fpixels", root_, "1i"}).to_double();
        } catch (const tk::TclError&) {
        }
    }
    window_scale_ = window_scale_for(ppi);
    pane_scale_ = pane_scale_for(ppi);
    auto scaled = [](int v, double k) { return static_cast<int>(core::trunc_int(v * k)); };
    tk::call({"wm", "geometry", root_,
              std::to_string(scaled(640, window_scale_)) + "x" + std::to_string(scaled(780, window_scale_))});
    tk::call({"wm", "minsize", root_, scaled(560, window_scale_), scaled(580, window_scale_)});

    shell::apply_dark_theme(root_);

    auto loaded = shell::load_settings(opts_.settings_path);
    if (loaded.error && !shell::SETTINGS_LOAD_ERROR)
        shell::SETTINGS_LOAD_ERROR = loaded.error;
    settings_load_error_ = loaded.error;
    s_.replace(std::move(loaded.data));

    tk::call({"wm", "attributes", root_, "-topmost", s_.get_bool("always_on_top", false)});

    _build_ui();
    _register_hotkeys();
    poll_timer_.start(POLL_MS, [this] { _poll_log(); });
}

MainApp::~MainApp() {
    alive_.reset();
    poll_timer_.cancel();
    overlay_sync_timer_.cancel();
    warning_timer_.cancel();
    keep_top_timer_.cancel();
    reload_timer_.cancel();
    // The window's commands call into this object: they must not outlive it.
    if (tk::initialized() && !quitting_) {
        try {
            if (tk::window_exists(root_))
                tk::call({"destroy", root_});
        } catch (const tk::TclError&) {
        }
    }
}

std::string MainApp::child(const std::string& name) const {
    return root_ == "." ? "." + name : root_ + "." + name;
}

std::string MainApp::command(std::function<void()> fn, const char* prefix) {
    return tk::create_command(
        [fn = std::move(fn)](const std::vector<tk::Obj>&) {
            fn();
            return tk::Obj();
        },
        root_, prefix);
}

void MainApp::_build_ui() {
    // The tool classes are resolved before any widget exists.
    std::vector<ToolFactory> classes = opts_.tools;
    auto c = [](const char* name) { return tk::Obj(shell::color(name)); };
    const std::string family = shell::ui_font_family();

    w_.header = child("header");
    tk::call({"ttk::frame", w_.header, "-padding", std::vector<tk::Obj>{20, 16, 20, 12}});
    tk::call({"pack", w_.header, "-side", "top", "-fill", "x"});
    tk::call({"ttk::label", w_.header + ".brand", "-text", "TARNWICK", "-style", "Muted.TLabel"});
    tk::call({"pack", w_.header + ".brand", "-side", "top", "-anchor", "w"});
    w_.title = w_.header + ".title";
    tk::call({"ttk::label", w_.title, "-text", "นั่งสมาธิ", "-style", "Title.TLabel"});
    tk::call({"pack", w_.title, "-side", "left"});
    w_.version = w_.header + ".version";
    tk::call({"ttk::label", w_.version, "-text", std::string("v") + APP_VERSION, "-style", "Muted.TLabel"});
    tk::call({"pack", w_.version, "-side", "right"});

    tk::call({"ttk::separator", child("sep"), "-orient", "horizontal"});
    tk::call({"pack", child("sep"), "-fill", "x", "-padx", 20});

    w_.hint = child("hint");
    std::string hint = hotkey_label(s_.get("hotkey_toggle")) + " = เริ่ม/หยุด แท็บที่เปิดอยู่   |   " +
                       hotkey_label(s_.get("hotkey_quit")) + " = ออกโปรแกรม";
    tk::call({"ttk::label", w_.hint, "-text", hint, "-foreground", c("muted")});
    tk::call({"pack", w_.hint, "-side", "bottom", "-pady", pad(0, 6)});

    w_.bottom = child("bottom");
    tk::call({"ttk::frame", w_.bottom});
    tk::call({"pack", w_.bottom, "-side", "bottom", "-fill", "x", "-padx", 10, "-pady", pad(0, 2)});
    w_.update_button = w_.bottom + ".update";
    tk::call({"ttk::button", w_.update_button, "-text", std::string("⟳ ตรวจอัปเดต (v") + APP_VERSION + ")",
              "-command", command([this] { check_update(); }, "update")});
    tk::call({"pack", w_.update_button, "-side", "left", "-fill", "x", "-expand", 1});
    w_.reload_button = w_.bottom + ".reload";
    tk::call({"ttk::button", w_.reload_button, "-text", "↻ รีโหลด", "-command",
              command([this] { reload_app(); }, "reload")});
    tk::call({"pack", w_.reload_button, "-side", "left", "-padx", pad(6, 0)});
    w_.top_var = "::tw_top_var";
    tk::set_var(w_.top_var, s_.get_bool("always_on_top", false));
    w_.topmost_check = w_.bottom + ".topmost";
    tk::call({"ttk::checkbutton", w_.topmost_check, "-text", "อยู่บนสุด", "-variable", w_.top_var, "-command",
              command([this] { _toggle_topmost(); }, "topmost")});
    tk::call({"pack", w_.topmost_check, "-side", "left", "-padx", pad(6, 0)});

    w_.pane = child("pane");
    tk::call({"panedwindow", w_.pane, "-orient", "vertical", "-background", c("bg"), "-borderwidth", 0,
              "-sashwidth", 8, "-sashrelief", "flat", "-opaqueresize", 1});
    tk::call({"pack", w_.pane, "-fill", "both", "-expand", 1, "-padx", 20, "-pady", pad(12, 10)});

    w_.nb = w_.pane + ".nb";
    tk::call({"ttk::notebook", w_.nb});
    for (auto& make : classes) {
        shell::ScrollFrame page(w_.nb);
        auto tool = make(page.inner(), *this);
        tk::call({"pack", tool->widget(), "-fill", "both", "-expand", 1});
        tk::call({w_.nb, "add", page.path(), "-text", "  " + tool->name() + "  "});
        tools_.push_back(std::move(tool));
    }

    auto scaled = [this](int v) { return static_cast<int>(core::trunc_int(v * pane_scale_)); };
    tk::call({w_.pane, "add", w_.nb, "-minsize", scaled(220), "-stretch", "always"});

    if (auto tab = shell::json_to_int(s_.value("active_tab", 0))) {
        try {
            tk::call({w_.nb, "select", static_cast<long long>(*tab)});
        } catch (const tk::TclError&) {
            // A page that does not exist: the first page stays selected.
        }
    }
    tk::bind(w_.nb, "<<NotebookTabChanged>>", [this](const tk::Event&) {
        _on_tab_changed();
        return false;
    });

    w_.log_frame = w_.pane + ".log";
    tk::call({"ttk::frame", w_.log_frame});
    std::string head = w_.log_frame + ".head";
    tk::call({"ttk::frame", head});
    tk::call({"pack", head, "-fill", "x", "-pady", pad(8, 10)});
    tk::call({"ttk::label", head + ".title", "-text", "บันทึกการทำงาน"});
    tk::call({"pack", head + ".title", "-side", "left"});
    w_.log_ov_var = "::tw_log_ov_var";
    tk::set_var(w_.log_ov_var, s_.get_bool("log_overlay", false));
    w_.overlay_check = head + ".overlay";
    tk::call({"ttk::checkbutton", w_.overlay_check, "-text", "แสดงบนจอ", "-variable", w_.log_ov_var,
              "-command", command([this] { _toggle_log_overlay(); }, "logov")});
    tk::call({"pack", w_.overlay_check, "-side", "left", "-padx", pad(8, 2)});
    w_.move_button = head + ".move";
    tk::call({"ttk::button", w_.move_button, "-text", "ย้าย", "-command",
              command([this] { _logov_move(); }, "move")});
    tk::call({"pack", w_.move_button, "-side", "left"});
    w_.copy_button = head + ".copy";
    tk::call({"ttk::button", w_.copy_button, "-text", "คัดลอกทั้งหมด", "-command",
              command([this] { _copy_all(); }, "copyall")});
    tk::call({"pack", w_.copy_button, "-side", "right"});
    w_.clear_button = head + ".clear";
    tk::call({"ttk::button", w_.clear_button, "-text", "ล้าง log", "-command",
              command([this] { _clear_log(); }, "clear")});
    tk::call({"pack", w_.clear_button, "-side", "right", "-padx", pad(0, 4)});

    std::string row = w_.log_frame + ".row";
    tk::call({"ttk::frame", row});
    tk::call({"pack", row, "-fill", "both", "-expand", 1});
    std::string sb = row + ".sb";
    tk::call({"ttk::scrollbar", sb, "-orient", "vertical"});
    tk::call({"pack", sb, "-side", "right", "-fill", "y"});
    w_.log_txt = row + ".txt";
    // No focus ring: X11's default draws a light frame that Windows has not.
    tk::call({"text",
              w_.log_txt,
              "-height",
              8,
              "-state",
              "disabled",
              "-font",
              std::vector<tk::Obj>{family, 10},
              "-yscrollcommand",
              std::vector<tk::Obj>{sb, "set"},
              "-background",
              c("field"),
              "-foreground",
              c("muted"),
              "-relief",
              "flat",
              "-borderwidth",
              0,
              "-padx",
              12,
              "-pady",
              10,
              "-selectbackground",
              "#285f58",
              "-insertbackground",
              c("text"),
              "-highlightthickness",
              0});
    tk::call({"pack", w_.log_txt, "-side", "left", "-fill", "both", "-expand", 1});
    tk::call({sb, "configure", "-command", std::vector<tk::Obj>{w_.log_txt, "yview"}});

    tk::call({w_.pane, "add", w_.log_frame, "-minsize", scaled(100), "-stretch", "never"});

    // The split is placed once, at the first size change that finds the pane
    // shown and tall enough; the handler then removes its own binding. On X11
    // the pane's last size change comes before it is mapped, and none may
    // follow, so its mapping is a chance to place the split too.
    split_command_ = tk::create_command(
        [this](const std::vector<tk::Obj>& a) {
            std::string what = a.empty() ? "0" : a[0].str();
            if (what == "place" && a.size() > 1) {
                tk::call({w_.pane, "sash", "place", 0, 0, a[1]});
                // This command is running: it goes once this call is over.
                tk::after(0, [name = split_command_] { tk::delete_command(name); });
            } else if (what == "map") {
                initialize_split(static_cast<int>(tk::call({"winfo", "height", w_.pane}).to_int()));
            } else {
                initialize_split(static_cast<int>(tk::Obj(what).to_int()));
            }
            return tk::Obj();
        },
        w_.pane, "split");
    tk::call({"bind", w_.pane, "<Configure>", "+" + split_command_ + " %h"});
    tk::call({"bind", w_.pane, "<Map>", "+" + split_command_ + " map"});

    w_.menu = w_.log_txt + ".menu";
    tk::call({"menu", w_.menu, "-tearoff", 0});
    tk::call({w_.menu, "add", "command", "-label", "คัดลอกที่เลือก", "-command",
              command([this] { _copy_selection(); }, "copysel")});
    tk::call({w_.menu, "add", "command", "-label", "คัดลอกทั้งหมด", "-command",
              command([this] { _copy_all(); }, "copyall")});
    tk::call({w_.menu, "add", "separator"});
    tk::call({w_.menu, "add", "command", "-label", "ล้าง log", "-command",
              command([this] { _clear_log(); }, "clear")});
    std::string menu = w_.menu;
    tk::bind(w_.log_txt, "<Button-3>", [menu](const tk::Event& e) {
        tk::call({"tk_popup", menu, e.x_root, e.y_root});
        return false;
    });
    tk::bind(w_.log_txt, "<Control-c>", [this](const tk::Event&) {
        _copy_selection();
        return false;  // the key's own handling goes on
    });

    log_overlay_.clear();
    log_ov_status_.clear();
    log_ov_moving_ = false;
    _recent.clear();

    if (tk::get_var(w_.log_ov_var).to_bool())
        overlay_sync_timer_.start(300, [this] { _sync_log_overlay(); });

    tk::call({"wm", "protocol", root_, "WM_DELETE_WINDOW", command([this] { quit(); }, "close")});

    if (settings_load_error_)
        warning_timer_.start(
            400, [this] { log("⚠ " + settings_load_error_.value_or("") + SETTINGS_WARNING_TAIL); });
}

void MainApp::initialize_split(int height) {
    if (split_placed_)
        return;
    if (height < static_cast<int>(core::trunc_int(320 * pane_scale_)))
        return;
    if (!tk::call({"winfo", "ismapped", w_.pane}).to_bool())
        return;
    split_placed_ = true;
    // Remove this handler only; other bindings of the pane stay.
    for (const char* seq : {"<Configure>", "<Map>"}) {
        std::string script = tk::call({"bind", w_.pane, seq}).str();
        std::istringstream lines(script);
        std::string line, kept;
        while (std::getline(lines, line)) {
            if (line.find(split_command_) != std::string::npos || line.empty())
                continue;
            kept += (kept.empty() ? "" : "\n") + line;
        }
        tk::call({"bind", w_.pane, seq, kept});
    }
    // The pane lays its panes out when idle; a sash placed before that would be
    // moved again, so the placement waits for it.
    int y = static_cast<int>(core::trunc_int(height * 0.72));
    tk::call({"after", "idle", std::vector<tk::Obj>{split_command_, "place", y}});
}

void MainApp::_toggle_topmost() {
    bool on = tk::get_var(w_.top_var).to_bool();
    s_.set("always_on_top", on);
    (void)save_settings();
    tk::call({"wm", "attributes", root_, "-topmost", on});
    log(std::string("หน้าต่างหลัก: ") + (on ? "ปักหมุดบนสุด" : "ระดับปกติ"));
}

core::Result<void> MainApp::save_settings() {
    // Saves come from the Tk thread; the lock keeps two writers from racing
    // should a tool ever save from elsewhere. After a failed write the values
    // stay in the map for the next successful save.
    std::lock_guard lock(save_mutex_);
    return shell::save_settings(s_.snapshot(), opts_.settings_path);
}

void MainApp::log(const std::string& msg) {
    std::string line = shell::log_stamp(std::time(nullptr)) + msg;
    log_copy_.add(line);
    log_q_.put(std::move(line));
}

void MainApp::claim_start(ToolTab& tool) {
    shell::claim_start_among(tools_, tool, [this](const std::string& line) { log(line); });
}

ToolTab* MainApp::current_tool() {
    if (tools_.empty())
        return nullptr;
    try {
        auto idx = tk::call({w_.nb, "index", "current"}).to_int();
        if (idx >= 0 && static_cast<std::size_t>(idx) < tools_.size())
            return tools_[static_cast<std::size_t>(idx)].get();
    } catch (const tk::TclError&) {
    }
    return tools_.front().get();
}

void MainApp::toggle_current() {
    if (ToolTab* t = current_tool())
        t->toggle();
}

void MainApp::_on_tab_changed() {
    try {
        auto idx = tk::call({w_.nb, "index", "current"}).to_int();
        s_.set("active_tab", idx);
        (void)save_settings();
    } catch (const std::exception&) {
        // No page selected: nothing to store.
    }
    _sync_log_overlay();
}

std::function<void(std::function<void()>)> MainApp::poster() const {
    std::weak_ptr<MainApp*> weak = alive_;
    return [weak](std::function<void()> fn) {
        tk::post([weak, fn = std::move(fn)] {
            if (weak.lock())
                fn();
        });
    };
}

void MainApp::check_update() {
    if (update_command_)
        update_command_();
}

void MainApp::_register_hotkeys() {
    auto add = [this](const char* key, std::function<void(MainApp&)> action) -> core::Result<void> {
        auto name = s_.get(key);
        if (!name || !name->is_string())
            return core::fail(std::string(key) + " must be a key name as text, not " +
                              (name ? core::dump_json(*name) : std::string("nothing")));
        // The hook thread only hands the work to the Tk thread; the window is
        // looked up there, so a window gone meanwhile is never touched.
        std::weak_ptr<MainApp*> weak = alive_;
        return platform_->add_hotkey(name->get<std::string>(), [weak, action] {
            tk::post([weak, action] {
                if (auto app = weak.lock())
                    action(**app);
            });
        });
    };
    auto r = add("hotkey_toggle", [](MainApp& a) { a.toggle_current(); });
    if (r)
        r = add("hotkey_quit", [](MainApp& a) { a.quit(); });
    if (!r)
        log("ตั้งปุ่มลัดไม่สำเร็จ: " + r.error() + " (ลองรันแบบ Administrator)");
}

void MainApp::reload_app() {
    log("รีโหลด: เปิดตัวใหม่แล้วปิดตัวนี้...");
    auto r = platform_->start_fresh_copy();
    if (!r) {
        log("รีโหลดไม่สำเร็จ: " + r.error());
        return;
    }
    reload_timer_.start(300, [this] { quit(); });
}

void MainApp::quit() {
    if (quitting_)
        return;
    for (auto& t : tools_) {
        try {
            t->shutdown();
        } catch (...) {
            // One tool's failure never keeps the others running.
        }
    }
    try {
        platform_->remove_hotkeys();
    } catch (...) {
    }
    quitting_ = true;
    poll_timer_.cancel();
    overlay_sync_timer_.cancel();
    warning_timer_.cancel();
    keep_top_timer_.cancel();
    reload_timer_.cancel();
    tk::call({"destroy", root_});
}

void MainApp::_poll_log() {
    // The next tick is armed whatever happens in this one, so one failure
    // never stops the panel for good.
    try {
        while (auto line = log_q_.pop()) {
            try {
                tk::call({w_.log_txt, "configure", "-state", "normal"});
                tk::call({w_.log_txt, "insert", "end", *line + "\n"});
                tk::call({w_.log_txt, "see", "end"});
                if (index_line(tk::call({w_.log_txt, "index", "end-1c"}).str()) > TRIM_ABOVE)
                    tk::call({w_.log_txt, "delete", "1.0", "100.0"});
                tk::call({w_.log_txt, "configure", "-state", "disabled"});
            } catch (...) {
                log_q_.unpop(std::move(*line));
                throw;
            }
            _recent.add(std::move(*line));
        }
        _refresh_log_overlay();
        poll_failing_ = false;
    } catch (const std::exception& e) {
        if (!poll_failing_)
            tk::report_background_error(std::string("log panel: ") + e.what());
        poll_failing_ = true;
    }
    if (!quitting_)
        poll_timer_.start(POLL_MS, [this] { _poll_log(); });
}

void MainApp::_copy_text(const std::string& text) {
    if (text.empty())
        return;
    tk::call({"clipboard", "clear", "-displayof", root_});
    tk::call({"clipboard", "append", "-displayof", root_, "--", text});
}

void MainApp::_copy_selection() {
    std::string text;
    try {
        text = tk::call({w_.log_txt, "get", "sel.first", "sel.last"}).str();
    } catch (const tk::TclError&) {
        text = tk::call({w_.log_txt, "get", "1.0", "end-1c"}).str();
    }
    _copy_text(text);
}

void MainApp::_copy_all() {
    _copy_text(tk::call({w_.log_txt, "get", "1.0", "end-1c"}).str());
}

void MainApp::_clear_log() {
    tk::call({w_.log_txt, "configure", "-state", "normal"});
    tk::call({w_.log_txt, "delete", "1.0", "end"});
    tk::call({w_.log_txt, "configure", "-state", "disabled"});
    _recent.clear();
    if (!log_overlay_.empty() && !log_ov_moving_)
        tk::set_var(log_ov_status_, "");
}

std::string MainApp::log_ov_text() const {
    if (log_ov_status_.empty() || !tk::var_exists(log_ov_status_))
        return "";
    return tk::get_var(log_ov_status_).str();
}

void MainApp::_toggle_log_overlay() {
    s_.set("log_overlay", tk::get_var(w_.log_ov_var).to_bool());
    (void)save_settings();
    _sync_log_overlay();
}

void MainApp::_sync_log_overlay() {
    bool ticked = tk::get_var(w_.log_ov_var).to_bool();
    if (ticked && log_overlay_.empty()) {
        _create_log_overlay();
    } else if (!ticked && !log_overlay_.empty()) {
        _destroy_log_overlay();
    }
}

void MainApp::_destroy_log_overlay() {
    std::string w = log_overlay_;
    log_overlay_.clear();
    log_ov_moving_ = false;
    keep_top_timer_.cancel();
    tk::call({"destroy", w});
}

void MainApp::_create_log_overlay() {
    if (!log_overlay_.empty())
        return;
    std::string w = tk::unique_path(root_, "logov");
    tk::call({"toplevel", w, "-background", OV_TRANS});
    tk::call({"wm", "overrideredirect", w, 1});
    tk::call({"wm", "attributes", w, "-topmost", 1});
    // Tk has no transparent colour on X11; the label fills the whole window,
    // so no pixel of OV_TRANS shows anyway.
    tk::call({"wm", "attributes", w, "-alpha", 0.88});

    log_ov_status_ = "::tw_logov_status" + std::to_string(++overlay_count_);
    tk::set_var(log_ov_status_, "(log จะขึ้นที่นี่)");
    tk::call({"label", w + ".lbl", "-textvariable", log_ov_status_, "-justify", "left", "-font",
              std::vector<tk::Obj>{shell::mono_font_family(), 14, "bold"}, "-foreground", "#00e676",
              "-background", OV_CHIP, "-padx", 6, "-pady", 3});
    tk::call({"pack", w + ".lbl", "-anchor", "w"});

    // Two numbers place the overlay; anything else (absent, null, an empty
    // list, or a hand-edited value of another shape) gives the default place.
    long long x = 40, y = 300;
    auto pos = s_.value("log_overlay_pos", nullptr);
    if (pos.is_array() && pos.size() >= 2) {
        auto px = pos[0].is_number() ? shell::json_to_int(pos[0]) : std::nullopt;
        auto py = pos[1].is_number() ? shell::json_to_int(pos[1]) : std::nullopt;
        if (px && py) {
            x = std::clamp<long long>(*px, -1000000, 1000000);
            y = std::clamp<long long>(*py, -1000000, 1000000);
        }
    }
    tk::call({"wm", "geometry", w, "+" + std::to_string(x) + "+" + std::to_string(y)});

    log_overlay_ = w;
    tk::call({"update", "idletasks"});
    _logov_clickthrough(true);
    _refresh_log_overlay();
    _logov_keep_top();
}

void MainApp::_logov_keep_top() {
    if (log_overlay_.empty())
        return;
    try {
        tk::call({"wm", "attributes", log_overlay_, "-topmost", 1});
        tk::call({"raise", log_overlay_});
    } catch (const tk::TclError&) {
        return;
    }
    keep_top_timer_.start(KEEP_TOP_MS, [this] { _logov_keep_top(); });
}

void MainApp::_logov_clickthrough(bool on) {
    if (log_overlay_.empty())
        return;
    try {
        (void)platform_->set_click_through(tk::window_frame_id(log_overlay_), on);
    } catch (const std::exception&) {
        // As on every desktop: a window service that fails changes nothing else.
    }
}

void MainApp::_refresh_log_overlay() {
    if (log_overlay_.empty() || log_ov_moving_)
        return;
    tk::set_var(log_ov_status_, _recent.overlay_text());
}

void MainApp::_logov_move() {
    if (log_overlay_.empty()) {
        log("ยังไม่ได้เปิด 'log บนจอ' — ติ๊กเปิดก่อนแล้วค่อยย้าย");
        return;
    }
    log_ov_moving_ = true;
    _logov_clickthrough(false);
    std::string w = log_overlay_;
    std::vector<std::string> targets{w};
    for (const auto& k : tk::call({"winfo", "children", w}).elements()) targets.push_back(k.str());
    for (const auto& t : targets) tk::call({t, "configure", "-background", OV_GRAB});
    tk::set_var(log_ov_status_, "★ ลากย้าย log ได้เลย — ปล่อยเมาส์ = จำตำแหน่ง");

    // The drag state of this move mode: the pointer's offset from the corner
    // at the last press; empty until the first press.
    auto drag = std::make_shared<std::optional<std::pair<int, int>>>();
    for (const auto& t : targets) {
        bind_replace(
            t, "<ButtonPress-1>",
            [w, drag](int xr, int yr) {
                int ox = static_cast<int>(tk::call({"winfo", "rootx", w}).to_int());
                int oy = static_cast<int>(tk::call({"winfo", "rooty", w}).to_int());
                *drag = std::make_pair(xr - ox, yr - oy);
            },
            w);
        bind_replace(
            t, "<B1-Motion>",
            [w, drag](int xr, int yr) {
                if (!*drag)
                    return;
                tk::call(
                    {"wm", "geometry", w,
                     "+" + std::to_string(xr - (*drag)->first) + "+" + std::to_string(yr - (*drag)->second)});
            },
            w);
        bind_replace(
            t, "<ButtonRelease-1>", [this](int, int) { _logov_release(); }, w);
    }
}

void MainApp::_logov_release() {
    // The toplevel's own binding also sees a release on its label; the second
    // call finds move mode already ended.
    if (!log_ov_moving_ || log_overlay_.empty())
        return;
    std::string w = log_overlay_;
    // A move is carried out when Tk is idle; a release that follows the last
    // motion at once would otherwise read, and store, the place before it.
    tk::call({"update", "idletasks"});
    long long x = tk::call({"winfo", "rootx", w}).to_int();
    long long y = tk::call({"winfo", "rooty", w}).to_int();
    s_.set("log_overlay_pos", Json::array({x, y}));
    (void)save_settings();
    std::vector<std::string> kids;
    for (const auto& k : tk::call({"winfo", "children", w}).elements()) kids.push_back(k.str());
    auto unbind = [](const std::string& t) {
        for (const char* seq : {"<ButtonPress-1>", "<B1-Motion>", "<ButtonRelease-1>"})
            tk::call({"bind", t, seq, ""});
    };
    unbind(w);
    for (const auto& k : kids) unbind(k);
    tk::call({w, "configure", "-background", OV_TRANS});
    for (const auto& k : kids) tk::call({k, "configure", "-background", OV_CHIP});
    _logov_clickthrough(true);
    log_ov_moving_ = false;
    _refresh_log_overlay();
}

}  // namespace app
