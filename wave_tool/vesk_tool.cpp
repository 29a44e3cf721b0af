#include "wave_tool/vesk_tool.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <typeinfo>

#include "core/files.h"
#include "evaluation/simulator.h"
#include "platform/window.h"
#include "recognition/ocr.h"
#include "recognition/recognition.h"
#include "shell/settings.h"
#include "wave_engine/engine.h"
#include "wave_tool/learned_views.h"

namespace wave_tool {

namespace {

using tk::Obj;

std::vector<Obj> font(const std::string& family, int size, const char* weight = nullptr) {
    std::vector<Obj> f{family, size};
    if (weight) f.emplace_back(weight);
    return f;
}

// What an error is and says, for a log line.
std::string describe(const std::exception& e) {
    const char* kind = dynamic_cast<const tk::TclError*>(&e) ? "TclError" : "Error";
    return std::string(kind) + "('" + e.what() + "')";
}

// The run token of the worker on this thread, so that a worker of an earlier
// run never draws its frame for a later one.
thread_local std::shared_ptr<core::StopToken> t_run_token;

int tab_counter = 0;

// The tab as the run engine sees it.
class TabEngineHost final : public wave_engine::EngineHost {
  public:
    explicit TabEngineHost(VeskTool& tab) : tab_(tab) {}
    void log(const std::string& msg) override { tab_.log(msg); }
    core::Json settings_snapshot() override { return tab_.s().snapshot(); }
    bool show_mask() override { return tab_.s().get_bool("show_mask", false); }
    bool close_menu() override { return tab_.s().get_bool("close_menu", false); }
    std::optional<int> val_min() override { return whole("val_min"); }
    std::optional<int> sat_max() override { return whole("sat_max"); }
    core::Result<platform::Region> _capture_region() override {
        try {
            return tab_._capture_region();
        } catch (const std::exception& e) {
            return core::fail(e.what());
        }
    }
    int monitor_idx() override { return tab_.monitor_idx(); }
    void show_overlay(const platform::Region& region) override { tab_.show_overlay(region); }
    void hide_overlay() override { tab_.hide_overlay(); }
    void _ask_teach(const cv::Mat& frame, std::vector<std::string>& letters, const core::Json& s) override {
        tab_._ask_teach(frame, letters, s);
    }
    void _check_accuracy(const std::vector<std::string>& letters) override {
        evaluation::ReadLetters read;
        for (const auto& l : letters) read.push_back(l.empty() ? std::nullopt : std::optional<std::string>(l));
        tab_._check_accuracy(read);
    }
    std::set<std::string> TEACH_LETTERS() override { return VeskTool::TEACH_LETTERS; }
    bool _hl_confirmed(const std::string& letter) override { return tab_.hl_confirmed(letter); }
    std::filesystem::path program_dir() override { return tab_.base_dir(); }

  private:
    std::optional<int> whole(const char* key) {
        auto v = tab_.s().get(key);
        if (!v || !v->is_number_integer()) return std::nullopt;
        auto n = v->get<std::int64_t>();
        if (n < INT_MIN || n > INT_MAX) return std::nullopt;
        return static_cast<int>(n);
    }
    VeskTool& tab_;
};

// Texts of the two looks of the status line and start button.
constexpr const char* STOPPED_STATUS = "●  พร้อมเริ่ม — หยุดอยู่";
constexpr const char* RUNNING_STATUS = "สถานะ: กำลังทำงาน";
constexpr const char* START_TEXT = "▶  เริ่มนั่งสมาธิ   ·   F5";
constexpr const char* STOP_TEXT = "■  หยุดการทำงาน   ·   F5";

}  // namespace

void tk_message_box(BoxKind kind, const std::string& parent, const std::string& title, const std::string& text) {
    tk::call({"tk_messageBox", "-parent", parent, "-icon", kind == BoxKind::error ? "error" : "info", "-title",
              title, "-message", text, "-type", "ok"});
}

VeskTool::VeskTool(const std::string& parent, shell::ToolHost& app, VeskToolEnv env)
    : app_(app), env_(std::move(env)), root_(app.root()), alive_(std::make_shared<VeskTool*>(this)) {
    if (!env_.monitors) env_.monitors = screen_monitors();
    if (!env_.grabber) env_.grabber = platform::screen_grabber_factory();
    if (!env_.message_box) env_.message_box = tk_message_box;
    if (!env_.engine) env_.engine = run_engine;
    if (!env_.bench_ok) {
        auto grab = env_.grabber;
        env_.bench_ok = [grab] {
            auto g = grab();
            return g.ok() && recognition::discover_tesseract().tess.has_value();
        };
    }
    if (!env_.make_simulator)
        env_.make_simulator = [](const std::string& top) {
            return std::make_unique<evaluation::WaveSimulator>(top, true, false);
        };
    base_dir_ = env_.base_dir.empty() ? core::base_dir() : env_.base_dir;

    frame_ = tk::unique_path(parent, "vesk");
    tk::call({"ttk::frame", frame_});

    // A hand-edited monitor that is no integer must not keep the tab from
    // being built: it falls back to the first monitor.
    auto stored = s().get("vesk_monitor");
    auto idx = read_monitor_index(stored);
    if (!idx) {
        log("vesk_monitor ในไฟล์ตั้งค่าไม่ใช่ตัวเลข (" + core::dump_json(*stored) + ") — ใช้จอ 1");
        idx = 1;
    }
    monitor_idx_ = *idx;
    _build_ui();
}

VeskTool::~VeskTool() {
    alive_.reset();
    {
        std::lock_guard lock(run_m_);
        stop_run(stop_flag_);
    }
    join_workers();
    bench_timer_.cancel();
    if (_bench_sim) _bench_sim->end_bench();
    _bench_sim.reset();
    // The widgets' commands call this object: they go with it.
    overlay_destroy();
    for (const std::string* w : {&_bench_win, &_adv_win, &frame_}) {
        try {
            if (!w->empty() && tk::window_exists(*w)) tk::call({"destroy", *w});
        } catch (const std::exception&) {
        }
    }
}

void run_engine(VeskTool& tab, core::StopToken& stop) {
    auto deps = wave_engine::system_deps();
    if (!deps) throw std::runtime_error(deps.error());
    TabEngineHost host(tab);
    wave_engine::run(host, deps.value(), stop);
}

std::unique_ptr<shell::ToolTab> make_vesk_tool(const std::string& parent, shell::ToolHost& host) {
    // The tab's recognition comes up with it, on the Tk thread and before any
    // worker exists: the OCR engine is located and the template store loaded.
    recognition::init_recognition();
    return std::make_unique<VeskTool>(parent, host);
}

void VeskTool::log(const std::string& msg) {
    if (!t_run_token) {
        app_.log("[สมาธิ] " + msg);
        return;
    }
    // A worker's line goes out only while its run is current. The check and
    // the line are one step against a stop, which takes the same lock, so no
    // line of a stopped run follows the stop's own line.
    std::lock_guard lock(log_m_);
    if (!t_run_token->stop_requested()) app_.log("[สมาธิ] " + msg);
}

void VeskTool::stop_run(const std::shared_ptr<core::StopToken>& token) {
    if (!token) return;
    std::lock_guard lock(log_m_);
    token->request_stop();
}

std::string VeskTool::command(std::function<void()> fn, const char* prefix) {
    return tk::create_command(
        [fn = std::move(fn)](const std::vector<Obj>&) {
            fn();
            return Obj();
        },
        frame_, prefix);
}

void VeskTool::show_box(BoxKind kind, const std::string& title, const std::string& text) {
    env_.message_box(kind, root_, title, text);
}

std::string VeskTool::new_var(const std::string& stem) {
    return "::tw_vesk" + std::to_string(tab_counter) + "_" + stem;
}

const std::string& VeskTool::adv_var(const std::string& key) const {
    for (const auto& [k, v] : adv_vars_)
        if (k == key) return v;
    throw std::out_of_range("no field " + key);
}

// ---------------------------------------------------------------- layout

void VeskTool::_build_ui() {
    ++tab_counter;
    const std::string ui = shell::ui_font_family();
    const std::string& f = frame_;

    for (const char* key : {"val_min", "sat_max", "key_delay_min", "key_delay_max", "loop_delay", "hold_key",
                            "after_delay", "idle_retry_secs"}) {
        std::string var = new_var(key);
        tk::set_var(var, seed_text(s().value(key, "")));
        adv_vars_.emplace_back(key, var);
    }
    {
        std::string var = new_var("max_wave_secs");
        tk::set_var(var, seed_text(s().value("max_wave_secs", 7.0)));
        adv_vars_.emplace_back("max_wave_secs", var);
    }

    // 1. Start button.
    w_.start_btn = f + ".start";
    tk::call({"button", w_.start_btn, "-text", START_TEXT, "-font", font(ui, 13, "bold"), "-background",
              "#53d6bd", "-foreground", "#10251f", "-height", 2, "-relief", "flat", "-borderwidth", 0,
              "-activebackground", "#78e4cf", "-activeforeground", "#10251f", "-cursor", "hand2",
              "-highlightthickness", 2, "-highlightbackground", shell::color("bg"), "-highlightcolor",
              shell::color("text"), "-command", command([this] { toggle(); }, "vesk_toggle")});
    tk::call({"pack", w_.start_btn, "-fill", "x", "-padx", 10, "-pady", 4});

    // 2. Status line.
    w_.status_lbl = f + ".status";
    tk::call({"ttk::label", w_.status_lbl, "-text", STOPPED_STATUS, "-foreground", shell::color("muted"), "-font",
              font(ui, 11, "bold")});
    tk::call({"pack", w_.status_lbl, "-anchor", "w", "-padx", 12});

    // 3. Help text.
    w_.help_lbl = f + ".help";
    tk::call({"ttk::label", w_.help_lbl, "-text",
              "ใช้งาน: เข้าเกม ยืนหน้าจุดนั่งสมาธิ แล้วกด F5\nเลือกจอเกมให้ถูกต้อง แล้วใช้ค่าพื้นฐานด้านล่างได้เลย",
              "-foreground", shell::color("muted"), "-justify", "left"});
    tk::call({"pack", w_.help_lbl, "-anchor", "w", "-padx", 12, "-pady", std::vector<Obj>{2, 6}});

    // 4. Monitor and timing box.
    w_.box = f + ".box";
    tk::call({"ttk::labelframe", w_.box, "-text", "จอเกมและจังหวะกด"});
    tk::call({"pack", w_.box, "-fill", "x", "-padx", 10, "-pady", std::vector<Obj>{14, 10}});
    auto row = [&](const char* name) {
        std::string r = w_.box + "." + name;
        tk::call({"ttk::frame", r});
        tk::call({"pack", r, "-fill", "x", "-pady", 2});
        return r;
    };

    std::string mrow = row("mrow");
    tk::call({"ttk::label", mrow + ".l", "-text", "🖥 จอที่เกมอยู่:"});
    tk::call({"pack", mrow + ".l", "-side", "left"});
    _mons = _list_monitors();
    std::vector<std::string> labels;
    for (const auto& m : _mons) labels.push_back(m.label);
    w_.mon_cb = mrow + ".cb";
    tk::call({"ttk::combobox", w_.mon_cb, "-state", "readonly", "-width", 20, "-values", Obj::list(labels)});
    tk::call({"pack", w_.mon_cb, "-side", "left", "-padx", 4});
    std::size_t sel = 0;
    for (std::size_t i = 0; i < _mons.size(); ++i)
        if (_mons[i].index == monitor_idx()) {
            sel = i;
            break;
        }
    if (!_mons.empty()) tk::call({w_.mon_cb, "current", static_cast<int>(sel)});
    tk::bind(
        w_.mon_cb, "<<ComboboxSelected>>",
        [this](const tk::Event&) {
            _on_monitor_select(false);
            return false;
        },
        frame_);
    w_.flash_btn = mrow + ".flash";
    tk::call({"ttk::button", w_.flash_btn, "-text", "ไฮไลต์", "-command",
              command([this] { _on_monitor_select(true); }, "vesk_flash")});
    tk::call({"pack", w_.flash_btn, "-side", "left"});

    std::string rrow = row("rrow");
    w_.region_lbl = rrow + ".lbl";
    tk::call({"ttk::label", w_.region_lbl, "-text", _region_text(), "-foreground", shell::color("muted")});
    tk::call({"pack", w_.region_lbl, "-side", "left"});
    w_.auto_btn = rrow + ".auto";
    tk::call({"ttk::button", w_.auto_btn, "-text", "ใช้อัตโนมัติ", "-width", 11, "-command",
              command([this] { use_auto_region(); }, "vesk_auto")});
    tk::call({"pack", w_.auto_btn, "-side", "right", "-padx", 2});
    w_.pick_btn = rrow + ".pick";
    tk::call({"ttk::button", w_.pick_btn, "-text", "เลือกเอง", "-width", 9, "-command",
              command([this] { pick_region(); }, "vesk_pick")});
    tk::call({"pack", w_.pick_btn, "-side", "right", "-padx", 2});

    std::string hrow = row("hrow");
    tk::call({"ttk::label", hrow + ".l", "-text", field_label("hold_duration")});
    tk::call({"pack", hrow + ".l", "-side", "left"});
    hold_var_ = new_var("hold_duration");
    tk::set_var(hold_var_, seed_text(s().value("hold_duration", "")));
    w_.hold_entry = hrow + ".e";
    tk::call({"ttk::entry", w_.hold_entry, "-width", 8, "-textvariable", hold_var_});
    tk::call({"pack", w_.hold_entry, "-side", "right"});

    std::string drow = row("drow");
    tk::call({"ttk::label", drow + ".l", "-text", "หน่วงระหว่างปุ่ม (วินาที)"});
    tk::call({"pack", drow + ".l", "-side", "left"});
    w_.delay_max_entry = drow + ".max";
    tk::call({"ttk::entry", w_.delay_max_entry, "-width", 7, "-textvariable", adv_var("key_delay_max")});
    tk::call({"pack", w_.delay_max_entry, "-side", "right"});
    tk::call({"ttk::label", drow + ".to", "-text", "ถึง"});
    tk::call({"pack", drow + ".to", "-side", "right", "-padx", 4});
    w_.delay_min_entry = drow + ".min";
    tk::call({"ttk::entry", w_.delay_min_entry, "-width", 7, "-textvariable", adv_var("key_delay_min")});
    tk::call({"pack", w_.delay_min_entry, "-side", "right"});

    // 5. Options section, closed.
    options_ = std::make_unique<shell::Collapsible>(f, "ตัวเลือกทดสอบและการสอน");
    w_.options = options_->path();
    w_.options_inner = options_->inner();
    tk::call({"pack", w_.options, "-fill", "x", "-padx", 10, "-pady", std::vector<Obj>{0, 10}});
    const std::string& box = w_.options_inner;

    auto check = [&](const char* name, const char* text, std::string& var, const core::Json& value) {
        var = new_var(name);
        tk::set_var(var, shell::json_truthy(value) ? 1 : 0);
        std::string c = box + "." + name;
        tk::call({"ttk::checkbutton", c, "-text", text, "-variable", var});
        tk::call({"pack", c, "-anchor", "w", "-pady", 2});
        return c;
    };
    w_.dry_run_check = check("dry_run", "โหมดทดสอบ (ไม่กดปุ่มจริง)", bv_.dry_run, s().value("dry_run", false));
    w_.teach_check = check("teach_confuse", "โหมดสอนตัวคล้าย (ถามเฉพาะ T/I/L ตอนอ่านไม่ชัวร์)", bv_.teach_confuse,
                           s().value("teach_confuse", s().value("teach_pd", false)));
    w_.mask_check =
        check("show_mask", "แสดงกรอบสแกนบนหน้าจอ (Mask)", bv_.show_mask, s().value("show_mask", false));
    w_.menu_check =
        check("close_menu", "กด Esc ปิดเมนูถ้าเริ่มไม่ติด", bv_.close_menu, s().value("close_menu", false));

    std::string btns = box + ".btns";
    tk::call({"ttk::frame", btns});
    tk::call({"pack", btns, "-fill", "x", "-pady", 2});
    struct B {
        const char* text;
        std::function<void()> fn;
        std::string* path;
    };
    std::vector<B> bs = {{"ทดสอบตรวจจับ", [this] { test_detect(); }, &w_.test_btn},
                         {"ขั้นสูง...", [this] { open_advanced(); }, &w_.adv_btn},
                         {"↶ ยกเลิกการสอนล่าสุด", [this] { undo_teach(); }, &w_.undo_btn},
                         {"ดูตัวที่สอนแล้ว", [this] { show_learned(); }, &w_.learned_btn}};
    for (std::size_t k = 0; k < bs.size(); ++k) {
        std::string b = btns + ".b" + std::to_string(k);
        tk::call({"ttk::button", b, "-text", bs[k].text, "-command", command(bs[k].fn, "vesk_btn")});
        tk::call({"grid", b, "-row", static_cast<int>(k / 2), "-column", static_cast<int>(k % 2), "-sticky", "ew",
                  "-padx", 2, "-pady", 3});
        *bs[k].path = b;
    }
    tk::call({"grid", "columnconfigure", btns, 0, "-weight", 1});
    tk::call({"grid", "columnconfigure", btns, 1, "-weight", 1});

    auto plain_var = [&](const char* name, std::string& var, const char* key, bool fallback) {
        var = new_var(name);
        tk::set_var(var, shell::json_truthy(s().value(key, fallback)) ? 1 : 0);
    };
    plain_var("do_hold", bv_.do_hold, "do_hold", true);
    plain_var("repress", bv_.repress, "repress_start", true);
    plain_var("save_fails", bv_.save_fails, "save_fails", true);
}

// ---------------------------------------------------------------- settings

bool VeskTool::_collect(bool* saved) {
    if (saved) *saved = false;
    auto text = [](const std::string& var) { return tk::get_var(var).str(); };
    auto refuse = [this](const std::string& why) {
        show_box(BoxKind::error, FIELD_ERROR_TITLE, why);
        return false;
    };
    // Each field is stored as soon as it reads; a bad one stops the rest. A
    // number outside the range the run takes is refused like one that does
    // not read, so whatever is saved can run.
    auto real = [&](const char* key, const std::string& var) -> std::optional<std::string> {
        const std::string t = text(var);
        if (auto why = real_field_error(key, t)) return why;
        s().set(key, *parse_real_field(t));
        return std::nullopt;
    };
    auto whole = [&](const char* key) -> std::optional<std::string> {
        const std::string t = text(adv_var(key));
        if (auto why = whole_field_error(key, t)) return why;
        s().set(key, *parse_int_field(t));
        return std::nullopt;
    };
    if (auto why = real("hold_duration", hold_var_)) return refuse(*why);
    for (const char* key : {"val_min", "sat_max"})
        if (auto why = whole(key)) return refuse(*why);
    for (const char* key : {"key_delay_min", "key_delay_max", "loop_delay"})
        if (auto why = real(key, adv_var(key))) return refuse(*why);
    // Only a key the injector can press is stored: any other would end every
    // start at its first hold.
    const std::string typed_key = text(adv_var("hold_key"));
    if (auto why = start_key_error(typed_key)) return refuse(*why);
    s().set("hold_key", *parse_key_field(typed_key));
    for (const char* k : {"after_delay", "idle_retry_secs", "max_wave_secs"})
        if (auto why = real(k, adv_var(k))) return refuse(*why);

    auto truth = [](const std::string& var) {
        try {
            return tk::get_var(var).to_bool();
        } catch (const tk::TclError&) {
            return false;
        }
    };
    s().set("save_fails", truth(bv_.save_fails));
    s().set("do_hold", truth(bv_.do_hold));
    s().set("repress_start", truth(bv_.repress));
    s().set("dry_run", truth(bv_.dry_run));
    s().set("teach_confuse", truth(bv_.teach_confuse));
    s().set("show_mask", truth(bv_.show_mask));
    s().set("close_menu", truth(bv_.close_menu));
    bool ok = save_or_say();
    if (saved) *saved = ok;
    return true;
}

bool VeskTool::save_or_say() {
    auto r = app_.save_settings();
    if (r) return true;
    last_save_error_ = "บันทึกไฟล์ตั้งค่าไม่สำเร็จ (ค่าใหม่จะหายเมื่อปิดโปรแกรม): " + r.error();
    log(last_save_error_);
    return false;
}

void VeskTool::_apply_advanced() {
    bool saved = false;
    if (!_collect(&saved)) return;
    // A save that did not reach the file is never reported as saved: the box
    // repeats the log's line.
    if (saved)
        log("บันทึกการตั้งค่าขั้นสูงแล้ว");
    else
        show_box(BoxKind::error, FIELD_ERROR_TITLE, last_save_error_);
}

void VeskTool::open_advanced() {
    if (!_adv_win.empty() && tk::window_exists(_adv_win)) {
        tk::call({"raise", _adv_win});
        return;
    }
    std::string w = tk::unique_path(root_, "vesk_adv");
    tk::call({"toplevel", w});
    tk::call({"wm", "title", w, "ตั้งค่าขั้นสูง — นั่งสมาธิ"});
    tk::call({"wm", "attributes", w, "-topmost", 1});
    tk::call({"wm", "resizable", w, 0, 0});
    _adv_win = w;
    const Obj pad10 = 10, pad3 = 3;
    auto cmd = [&](std::function<void()> fn) {
        return tk::create_command(
            [fn = std::move(fn)](const std::vector<Obj>&) {
                fn();
                return Obj();
            },
            w, "vesk_adv");
    };
    int n = 0;
    auto path = [&] { return w + ".i" + std::to_string(n++); };

    std::string b = path();
    tk::call({"ttk::button", b, "-text", "เลือกพื้นที่แจ้งเตือนผล (เขียว/แดง)", "-command",
              cmd([this] { pick_result_region(); })});
    tk::call({"pack", b, "-fill", "x", "-padx", pad10, "-pady", pad3});
    result_region_lbl_ = path();
    tk::call({"ttk::label", result_region_lbl_, "-text", _result_region_text(), "-foreground", shell::color("muted")});
    tk::call({"pack", result_region_lbl_, "-anchor", "w", "-padx", 12});

    auto sep = [&] {
        std::string p = path();
        tk::call({"ttk::separator", p});
        tk::call({"pack", p, "-fill", "x", "-pady", 4});
    };
    auto field = [&](const char* key) {
        std::string r = path();
        tk::call({"ttk::frame", r});
        tk::call({"pack", r, "-fill", "x", "-padx", pad10, "-pady", pad3});
        tk::call({"ttk::label", r + ".l", "-text", field_label(key), "-width", 30});
        tk::call({"pack", r + ".l", "-side", "left"});
        tk::call({"ttk::entry", r + ".e", "-width", 10, "-textvariable", adv_var(key)});
        tk::call({"pack", r + ".e", "-side", "right"});
    };
    auto checkbox = [&](const char* text, const std::string& var) {
        std::string c = path();
        tk::call({"ttk::checkbutton", c, "-text", text, "-variable", var});
        tk::call({"pack", c, "-anchor", "w", "-padx", pad10, "-pady", pad3});
    };
    auto two = [&](const char* t1, std::function<void()> f1, const char* t2, std::function<void()> f2) {
        std::string r = path();
        tk::call({"ttk::frame", r});
        tk::call({"pack", r, "-fill", "x", "-padx", pad10, "-pady", pad3});
        tk::call({"ttk::button", r + ".a", "-text", t1, "-command", cmd(std::move(f1))});
        tk::call({"pack", r + ".a", "-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
        tk::call({"ttk::button", r + ".b", "-text", t2, "-command", cmd(std::move(f2))});
        tk::call({"pack", r + ".b", "-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
        return r;
    };

    sep();
    field("val_min");
    field("sat_max");
    field("key_delay_min");
    field("key_delay_max");
    field("max_wave_secs");
    field("loop_delay");
    sep();
    checkbox("กดค้างปุ่มเริ่มก่อน (hold to start)", bv_.do_hold);
    field("hold_key");
    checkbox("กดปุ่มเริ่มใหม่หลังจบแต่ละแถว", bv_.repress);
    field("after_delay");
    field("idle_retry_secs");
    checkbox("บันทึกรูปรอบที่เฟลไว้ใน fails/", bv_.save_fails);
    sep();
    two("ดูสถิติความแม่น", [this] { show_stats(); }, "ล้างสถิติ", [this] { reset_stats(); });
    std::string r = two("เปิด Benchmark ในตัว", [this] { toggle_benchmark(); }, "สอนจากรูปที่เฟล",
                        [this] { open_labeler(); });
    bench_btn_ = r + ".a";
    std::string save = path();
    tk::call({"ttk::button", save, "-text", "บันทึกการตั้งค่า", "-command", cmd([this] { _apply_advanced(); })});
    tk::call({"pack", save, "-fill", "x", "-padx", 10, "-pady", std::vector<Obj>{6, 10}});
}

// ---------------------------------------------------------------- regions

std::optional<Region> VeskTool::stored_region(const std::string& key) {
    core::Json v = s().value(key, nullptr);
    StoredRegion r = read_region(v);
    if (r.malformed) {
        std::string dumped = core::dump_json(v);
        std::lock_guard lock(warn_m_);
        if (warned_.insert(key + "=" + dumped).second)
            log(key + " ในไฟล์ตั้งค่าไม่ใช่พื้นที่ที่ใช้ได้ (" + dumped + ") — ถือว่ายังไม่ได้เลือก");
    }
    return r.region;
}

Region VeskTool::_capture_region() {
    if (auto r = stored_region("region")) return *r;
    auto a = auto_region(monitor_idx(), env_.monitors);
    if (!a) throw std::runtime_error("อ่านรายการจอไม่ได้: " + a.error());
    return a.value();
}

std::optional<Region> VeskTool::result_region() {
    return stored_region("result_region");
}

std::string VeskTool::_region_text() {
    return region_text(stored_region("region"));
}

std::string VeskTool::_result_region_text() {
    return wave_tool::result_region_text(stored_region("result_region"));
}

void VeskTool::use_auto_region() {
    s().set("region", nullptr);
    (void)save_or_say();
    tk::call({w_.region_lbl, "configure", "-text", _region_text()});
    auto r = auto_region(monitor_idx(), env_.monitors);
    if (!r) {
        log("อ่านรายการจอไม่ได้: " + r.error());
        return;
    }
    log("ใช้พื้นที่อัตโนมัติ: " + region_size_at(r.value()));
}

std::vector<MonitorEntry> VeskTool::_list_monitors() {
    return monitor_entries(env_.monitors);
}

void VeskTool::_on_monitor_select(bool flash_only) {
    long long pos = -1;
    try {
        pos = tk::call({w_.mon_cb, "current"}).to_int();
    } catch (const tk::TclError&) {
        pos = -1;
    }
    if (pos < 0 || pos >= static_cast<long long>(_mons.size())) return;
    const MonitorEntry e = _mons[static_cast<std::size_t>(pos)];
    if (!flash_only) {
        monitor_idx_ = e.index;
        s().set("vesk_monitor", e.index);
        s().set("region", nullptr);
        (void)save_or_say();
        tk::call({w_.region_lbl, "configure", "-text", _region_text()});
        log("เลือกจอเกม: " + e.label + " (ใช้พื้นที่อัตโนมัติของจอนี้)");
    }
    if (e.mon) _flash_monitor(*e.mon, "จอ " + std::to_string(e.index) + "\n▼ เกมอยู่จอนี้ ▼");
}

void VeskTool::_flash_monitor(const Monitor& mon, const std::string& text) {
    std::string w;
    // Whatever fails after the cover exists takes the cover with it: it must
    // never stay over the screen.
    struct Cover {
        std::string* path;
        bool keep = false;
        ~Cover() {
            if (keep || path->empty()) return;
            try {
                if (tk::window_exists(*path)) tk::call({"destroy", *path});
            } catch (...) {
            }
        }
    } cover{&w};
    try {
        w = tk::unique_path(root_, "vesk_flash");
        tk::call({"toplevel", w, "-background", "#00a8ff"});
        tk::call({"wm", "overrideredirect", w, 1});
        tk::call({"wm", "attributes", w, "-topmost", 1});
        tk::call({"wm", "attributes", w, "-alpha", 0.4});
        tk::call({"label", w + ".l", "-text", text, "-font", font(shell::ui_font_family(), 54, "bold"),
                  "-foreground", "white", "-background", "#00a8ff", "-justify", "center"});
        tk::call({"place", w + ".l", "-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
        // Without a window manager Tk places an override-redirect window
        // exactly where its geometry says, in physical pixels.
        tk::call({"wm", "geometry", w, geometry_text(mon.region())});
        tk::call({"update", "idletasks"});
        std::string target = w;
        tk::after(1400, [target] {
            try {
                if (tk::window_exists(target)) tk::call({"destroy", target});
            } catch (...) {
            }
        });
        cover.keep = true;
    } catch (const std::exception& e) {
        log("ไฮไลต์จอไม่ได้: " + describe(e));
    }
}

// ---------------------------------------------------------------- run control

void VeskTool::running_look() {
    tk::call({w_.status_lbl, "configure", "-text", RUNNING_STATUS, "-foreground", shell::color("accent")});
    tk::call({w_.start_btn, "configure", "-text", STOP_TEXT, "-background", "#ef7f88", "-activebackground",
              "#f39aa1", "-foreground", "#291317", "-activeforeground", "#291317"});
}

void VeskTool::stopped_look() {
    tk::call({w_.status_lbl, "configure", "-text", STOPPED_STATUS, "-foreground", shell::color("muted")});
    tk::call({w_.start_btn, "configure", "-text", START_TEXT, "-background", "#53d6bd", "-activebackground",
              "#78e4cf", "-foreground", "#10251f", "-activeforeground", "#10251f"});
}

void VeskTool::toggle() {
    if (running_.load())
        stop();
    else
        start();
}

void VeskTool::start() {
    if (bench_open()) {
        show_box(BoxKind::info, "Benchmark กำลังทำงาน", "ปิด Benchmark ก่อนเริ่ม auto-press");
        return;
    }
    if (!_collect()) return;
    app_.claim_start(*this);
    auto token = std::make_shared<core::StopToken>();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(run_m_);
        // A worker of an earlier run keeps its own, stopped token: released
        // late, it never runs beside this one.
        stop_run(stop_flag_);
        stop_flag_ = token;
        id = ++run_id_;
    }
    running_ = true;
    running_look();
    log("เริ่มทำงาน");
    std::lock_guard lock(run_m_);
    std::erase_if(workers_, [](Worker& w) {
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, token, id, done] {
                                  worker_main(token, id);
                                  done->store(true);
                              }),
                              done});
}

std::size_t VeskTool::held_workers() const {
    std::lock_guard lock(run_m_);
    return workers_.size();
}

void VeskTool::worker_main(std::shared_ptr<core::StopToken> token, std::uint64_t run_id) {
    t_run_token = token;
    std::optional<std::string> error;
    try {
        env_.engine(*this, *token);
    } catch (const std::exception& e) {
        error = "ตัวทำงานหยุดเพราะข้อผิดพลาด: " + std::string(e.what());
    } catch (...) {
        error = "ตัวทำงานหยุดเพราะข้อผิดพลาดที่ไม่รู้จัก";
    }
    t_run_token.reset();
    // An error is said even after a stop: it may be why a key stayed down.
    if (error) log(*error);
    // However the worker ended, a tab whose current run it was returns to its
    // stopped look: it never shows a run that nobody carries out.
    std::weak_ptr<VeskTool*> weak = alive_;
    tk::post([weak, run_id] {
        auto alive = weak.lock();
        if (!alive) return;
        VeskTool* self = *alive;
        {
            std::lock_guard lock(self->run_m_);
            if (self->run_id_ != run_id) return;
        }
        if (!self->running_.exchange(false)) return;
        self->stopped_look();
        self->overlay_destroy();
    });
}

void VeskTool::stop() {
    bool was = running_.load();
    {
        std::lock_guard lock(run_m_);
        stop_run(stop_flag_);
    }
    running_ = false;
    stopped_look();
    hide_overlay();
    if (was) log("หยุดแล้ว");
}

void VeskTool::shutdown() {
    {
        std::lock_guard lock(run_m_);
        stop_run(stop_flag_);
    }
    running_ = false;
    hide_overlay();
    // The program ends right after: a worker in the middle of a press or of
    // the start hold gets the moment it needs to let the key go. One that
    // does not end in time (a teaching dialog waits for this thread) is left
    // to the program's last step, which releases every key still held.
    (void)join_workers_for(SHUTDOWN_JOIN_SECS);
}

std::shared_ptr<core::StopToken> VeskTool::run_token() const {
    std::lock_guard lock(run_m_);
    return stop_flag_;
}

bool VeskTool::join_workers_for(double secs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    for (;;) {
        std::vector<Worker> ended;
        bool all = false;
        {
            std::lock_guard lock(run_m_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                if (it->done->load()) {
                    ended.push_back(std::move(*it));
                    it = workers_.erase(it);
                } else {
                    ++it;
                }
            }
            all = workers_.empty();
        }
        for (auto& w : ended) w.thread.join();
        if (all) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void VeskTool::join_workers() {
    std::vector<Worker> ws;
    {
        std::lock_guard lock(run_m_);
        ws.swap(workers_);
    }
    for (auto& w : ws)
        if (w.thread.joinable()) w.thread.join();
}

bool VeskTool::hl_confirmed(const std::string& letter) const {
    return _hl_confirmed.contains(letter);
}

std::set<std::string> VeskTool::hl_confirmed() const {
    return _hl_confirmed.snapshot();
}

void VeskTool::confirm_letter(const std::string& letter) {
    _hl_confirmed.add(letter);
}

// ---------------------------------------------------------------- scan frame

void VeskTool::show_overlay(const Region& region) {
    if (!s().get_bool("show_mask", false)) {
        hide_overlay();
        return;
    }
    std::shared_ptr<core::StopToken> token = t_run_token ? t_run_token : run_token();
    std::weak_ptr<VeskTool*> weak = alive_;
    tk::post([weak, token, region] {
        auto alive = weak.lock();
        // A request that arrives after its run was stopped draws nothing, so no
        // frame comes back after a stop.
        if (!alive || (token && token->stop_requested())) return;
        try {
            (*alive)->overlay_update(region);
        } catch (const std::exception& e) {
            (*alive)->log("แสดงกรอบสแกนไม่ได้: " + describe(e));
        }
    });
}

void VeskTool::hide_overlay() {
    std::weak_ptr<VeskTool*> weak = alive_;
    tk::post([weak] {
        if (auto alive = weak.lock()) (*alive)->overlay_destroy();
    });
}

void VeskTool::overlay_update(const Region& region) {
    auto strips = scan_frame_strips(region);
    bool fresh = _overlay.empty();
    if (fresh) {
        for (std::size_t i = 0; i < strips.size(); ++i) {
            std::string w = tk::unique_path(root_, "vesk_scan");
            tk::call({"toplevel", w, "-background", SCAN_FRAME_COLOUR, "-borderwidth", 0, "-highlightthickness", 0});
            _overlay.push_back(w);
            tk::call({"wm", "overrideredirect", w, 1});
            tk::call({"wm", "attributes", w, "-topmost", 1});
            tk::call({"wm", "attributes", w, "-alpha", 0.7});
            // The strips lie over the game: the pointer passes through them.
            // The shape goes on the window the server shows, which exists
            // once the strip is mapped.
            tk::bind(w, "<Map>", [w](const tk::Event&) {
                auto id = std::strtoull(tk::call({"winfo", "id", w}).str().c_str(), nullptr, 0);
                (void)platform::set_click_through(id, true);
                return false;
            });
        }
    }
    std::vector<std::string> ws = _overlay;
    for (std::size_t i = 0; i < strips.size() && i < ws.size(); ++i)
        tk::call({"wm", "geometry", ws[i], geometry_text(strips[i])});
}

void VeskTool::overlay_destroy() {
    std::vector<std::string> ws;
    ws.swap(_overlay);
    for (const auto& w : ws) {
        try {
            if (tk::window_exists(w)) tk::call({"destroy", w});
        } catch (const std::exception&) {
        }
    }
}

// ---------------------------------------------------------------- dialogs

PickHost VeskTool::pick_host() {
    PickHost h;
    h.root = root_;
    h.s = &s();
    h.save_settings = [this] { (void)save_or_say(); };
    h.log = [this](const std::string& m) { log(m); };
    for (const auto& m : _mons)
        if (m.mon) h.screens.push_back(m.mon->region());
    return h;
}

void VeskTool::pick_region() {
    (void)pick_and_store(pick_host(), "region", w_.region_lbl, [this] { return _region_text(); }, "พื้นที่จับภาพ");
}

void VeskTool::pick_result_region() {
    auto r = pick_and_store(pick_host(), "result_region", result_region_lbl_,
                            [this] { return _result_region_text(); }, "พื้นที่แจ้งผล");
    if (r) log_result_colour(*r, env_.grabber, [this](const std::string& m) { log(m); });
}

void VeskTool::_ask_teach(const cv::Mat& frame, std::vector<std::string>& letters, const core::Json& s) {
    TeachHost h;
    h.root = root_;
    h.log = [this](const std::string& m) { log(m); };
    h.confirmed = &_hl_confirmed;
    // The dialog belongs to the run of this worker; the worker holds its token.
    std::shared_ptr<core::StopToken> token = t_run_token ? t_run_token : run_token();
    h.stop = token.get();
    ask_teach(h, frame, letters, s);
}

void VeskTool::undo_teach() {
    wave_tool::undo_teach([this](const std::string& m) { log(m); });
}

void VeskTool::show_learned() {
    (void)wave_tool::show_learned(root_);
}

}  // namespace wave_tool
