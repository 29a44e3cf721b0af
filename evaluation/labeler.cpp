#include "evaluation/labeler.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "detection/detect.h"
#include "recognition/template_store.h"

namespace evaluation {

namespace {

std::string child(const std::string& parent, const std::string& name) {
    return parent == "." ? "." + name : parent + "." + name;
}

// Padding outside most widgets: 8 px across, 4 px down.
const std::vector<tk::Obj> PAD = {"-padx", 8, "-pady", 4};

std::vector<tk::Obj> words(std::vector<tk::Obj> head, const std::vector<tk::Obj>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A window command that holds the labeller. The holder is copied to the stack
// first: when the window goes while the command runs (a nested message-box
// loop), the command's own storage is freed, but the labeller stays alive
// until the call returns.
std::string holder_command(const std::shared_ptr<Labeler>& self, void (Labeler::*fn)(), const std::string& owner) {
    return tk::create_command(
        [self, fn](const std::vector<tk::Obj>&) -> tk::Obj {
            std::shared_ptr<Labeler> keep = self;
            ((*keep).*fn)();
            return {};
        },
        owner, "labeler");
}

// The counter line and the answer field are set in Consolas. Where it is
// missing (Linux) the counter line, which is mostly Thai, takes the default
// proportional face: every monospaced face here gives Thai vowel and tone marks
// a cell of their own, which tears the words apart. The answer field, Latin
// letters, takes a monospaced face.
bool have_family(const std::string& name) {
    static const std::vector<std::string> have = [] {
        std::vector<std::string> v;
        for (const auto& f : tk::call({"font", "families"}).elements()) v.push_back(f.str());
        return v;
    }();
    return std::find(have.begin(), have.end(), name) != have.end();
}

tk::Obj font(const std::string& family, int points) { return tk::Obj(std::vector<tk::Obj>{family, points}); }

tk::Obj counter_font() {
    if (have_family("Consolas")) return font("Consolas", 10);
    return font(tk::call({"font", "actual", "TkDefaultFont", "-family"}).str(), 10);
}

tk::Obj answer_font() {
    if (have_family("Consolas")) return font("Consolas", 14);
    if (have_family("DejaVu Sans Mono")) return font("DejaVu Sans Mono", 14);
    return font(tk::call({"font", "actual", "TkFixedFont", "-family"}).str(), 14);
}

}  // namespace

LabelerServices LabelerOptions::default_labeler_services() {
    LabelerServices s;
    s.read_row = [](const cv::Mat& frame, int val_min, int sat_max) {
        detection::ReadResult r = detection::detect_sequence(frame, val_min, sat_max);
        return RowRead{std::move(r.letters), std::move(r.boxes)};
    };
    s.teach = [](const cv::Mat& frame, const std::vector<std::string>& letters, int val_min, int sat_max) {
        return detection::learn_from_frame(frame, letters, val_min, sat_max);
    };
    // Saving the store reports nothing; a store still marked changed after the
    // teaching's own save is one whose write failed.
    s.store_saved = [] { return !recognition::template_store().dirty(); };
    s.store_counts = [] {
        auto& st = recognition::template_store();
        return std::pair<std::size_t, std::size_t>{st.letter_count(), st.template_count()};
    };
    return s;
}

void LabelerOptions::show_message_box(const LabelerMessage& m, const std::string& parent) {
    std::vector<tk::Obj> w = {"tk_messageBox",
                              "-icon",
                              m.kind == LabelerMessage::Kind::warning ? "warning" : "info",
                              "-type",
                              "ok",
                              "-title",
                              m.title,
                              "-message",
                              m.text};
    if (!parent.empty() && tk::window_exists(parent)) {
        w.push_back("-parent");
        w.push_back(parent);
    }
    tk::call(w);
}

Labeler::Labeler(std::string root, LabelerOptions options, std::pair<int, int> thresholds)
    : _root(std::move(root)),
      _options(std::move(options)),
      _model(_options.fails_dir, _options.done_dir, thresholds.first, thresholds.second, _options.services) {}

Labeler::~Labeler() {
    if (tk::initialized() && !_skip_var.empty()) tk::unset_var(_skip_var);
}

std::weak_ptr<Labeler> Labeler::open(const std::string& root, LabelerOptions options) {
    tk::call({"wm", "title", root, "สอนตัวอักษรจากรูปที่เฟล"});
    tk::call({"wm", "attributes", root, "-topmost", 1});
    auto thresholds = detail::_load_settings(options.settings_path);
    std::shared_ptr<Labeler> self(new Labeler(root, std::move(options), thresholds));
    self->_build_ui(self);
    std::weak_ptr<Labeler> weak = self;

    if (self->_model.files().empty()) {
        // The message box is modal: the user sees it before the window goes.
        self->message(LabelerModel::no_captures_message());
        std::string path = root;
        tk::after(200, [path] {
            if (tk::window_exists(path)) tk::call({"destroy", path});
        });
        return weak;
    }
    self->_fit_preview_to_screen();
    self->_show();
    return weak;
}

void Labeler::_fit_preview_to_screen() {
    // What the window needs besides the picture is measured with no picture
    // in it; the rest of the screen, less room for the window manager's frame
    // and a panel, is the preview's.
    tk::call({"update", "idletasks"});
    const int screen_w = tk::call({"winfo", "screenwidth", _root}).to_int();
    const int screen_h = tk::call({"winfo", "screenheight", _root}).to_int();
    const int other_h = tk::call({"winfo", "reqheight", _root}).to_int();
    const int frame_w = 2 * 10 + 2 * 8;  // the frame's padding and the picture's own
    const int wm_w = 16, wm_h = 80;
    _model.set_preview_limit(cv::Size(std::max(1, screen_w - frame_w - wm_w), std::max(1, screen_h - other_h - wm_h)));
}

void Labeler::_build_ui(const std::shared_ptr<Labeler>& self) {
    static std::atomic<unsigned> serial{0};
    const std::string frm = child(_root, "frm");
    tk::call({"ttk::frame", frm, "-padding", 10});
    tk::call({"pack", frm, "-fill", "both", "-expand", 1});

    _count_lbl = child(frm, "count");
    tk::call({"ttk::label", _count_lbl, "-text", "", "-font", counter_font()});
    tk::call(words({"pack", _count_lbl}, PAD));

    _skip_var = "::tarnwick_labeler_skip_" + std::to_string(++serial);
    tk::set_var(_skip_var, 1);
    _check = child(frm, "skip");
    tk::call({"ttk::checkbutton", _check, "-text",
              "ข้ามรูปที่ OCR อ่านถูกอยู่แล้ว (เฟลเพราะจังหวะ ไม่ใช่อ่านผิด)", "-variable", _skip_var,
              "-command", holder_command(self, &Labeler::toggle_skip_correct, _root)});
    tk::call(words({"pack", _check, "-anchor", "w"}, PAD));

    _img_lbl = child(frm, "img");
    tk::call({"ttk::label", _img_lbl});
    tk::call(words({"pack", _img_lbl}, PAD));

    _read_lbl = child(frm, "read");
    tk::call({"ttk::label", _read_lbl, "-text", "", "-foreground", "#555"});
    tk::call(words({"pack", _read_lbl}, PAD));

    const std::string row = child(frm, "row");
    tk::call({"ttk::frame", row});
    tk::call(words({"pack", row, "-fill", "x"}, PAD));
    const std::string caption = child(row, "caption");
    tk::call({"ttk::label", caption, "-text", "ตัวอักษรที่ถูกต้อง:"});
    tk::call({"pack", caption, "-side", "left"});
    _entry = child(row, "entry");
    tk::call({"ttk::entry", _entry, "-font", answer_font()});
    tk::call({"pack", _entry, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 6});
    tk::bind(_entry, "<Return>", [self](const tk::Event&) {
        std::shared_ptr<Labeler> keep = self;
        keep->learn_next();
        return true;
    });

    const std::string hint = child(frm, "hint");
    tk::call({"ttk::label", hint, "-text",
              "พิมพ์ตัวอักษรเรียงซ้าย→ขวา ให้จำนวนตรงกับกล่องที่ตรวจเจอ (เว้นวรรคหรือไม่เว้นก็ได้)",
              "-foreground", "#777", "-wraplength", 460});
    tk::call(words({"pack", hint}, PAD));

    const std::string btns = child(frm, "btns");
    tk::call({"ttk::frame", btns});
    tk::call(words({"pack", btns, "-fill", "x"}, PAD));
    struct Btn {
        const char* name;
        const char* text;
        void (Labeler::*fn)();
    };
    for (const Btn& b : {Btn{"learn", "เรียนรู้ & ถัดไป (Enter)", &Labeler::learn_next},
                         Btn{"skip", "ข้าม", &Labeler::skip}, Btn{"delete", "ลบรูปนี้", &Labeler::delete_capture}}) {
        const std::string path = child(btns, b.name);
        tk::call({"ttk::button", path, "-text", b.text, "-command", holder_command(self, b.fn, _root)});
        tk::call({"pack", path, "-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
    }

    _status = child(frm, "status");
    tk::call({"ttk::label", _status, "-text", "", "-foreground", "#0a0"});
    tk::call(words({"pack", _status}, PAD));
}

bool Labeler::alive() const { return tk::window_exists(_root) && tk::window_exists(_entry); }

void Labeler::message(const LabelerMessage& m) {
    // The labeller's window is topmost; a box that belonged to the main window
    // would open beneath it and leave the user facing a window that no longer
    // answers, so the box is placed over the labeller.
    // The window is put on screen first, so that a box opened before the event
    // loop ran is not mapped beneath it.
    if (tk::window_exists(_root)) tk::call({"update", "idletasks"});
    if (_options.message_box) _options.message_box(m, _root);
}

void Labeler::_show() {
    if (!alive()) return;
    render(_model.show());
}

void Labeler::render(const LabelerShow& what) {
    if (const auto* d = std::get_if<LabelerDisplay>(&what)) {
        tk::call({_count_lbl, "configure", "-text", d->count_text});
        if (d->preview.empty()) {
            tk::call({_img_lbl, "configure", "-image", ""});
            _photo.reset();
        } else {
            auto photo = std::make_unique<tk::Photo>(d->preview);
            tk::call({_img_lbl, "configure", "-image", photo->name()});
            _photo = std::move(photo);
        }
        tk::call({_read_lbl, "configure", "-text", d->read_text});
        tk::call({_entry, "delete", 0, "end"});
        tk::call({_entry, "insert", 0, d->prefill});
        tk::call({"focus", _entry});
        tk::call({_status, "configure", "-text", ""});
    } else if (const auto* f = std::get_if<LabelerFinish>(&what)) {
        message(f->message);
        // Destroyed from a timer, not from inside the button's own command,
        // whose storage goes with the window.
        std::string path = _root;
        tk::after(0, [path] {
            if (tk::window_exists(path)) tk::call({"destroy", path});
        });
    }
}

void Labeler::apply(const LabelerAction& action) {
    if (action.message) message(*action.message);
    if (!alive()) return;
    if (action.status) tk::call({_status, "configure", "-text", *action.status});
    if (action.show_next) _show();
}

void Labeler::learn_next() {
    if (!alive()) return;
    std::string typed = tk::call({_entry, "get"}).str();
    apply(_model.learn_next(typed));
}

void Labeler::skip() {
    if (!alive()) return;
    apply(_model.skip());
}

void Labeler::delete_capture() {
    if (!alive()) return;
    apply(_model.delete_capture());
}

void Labeler::toggle_skip_correct() {
    if (!alive()) return;
    bool on = tk::get_var(_skip_var).to_bool();
    apply(_model.set_skip_correct(on));
}

}  // namespace evaluation
