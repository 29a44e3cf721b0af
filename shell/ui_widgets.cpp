#include "shell/ui_widgets.h"

#include <set>
#include <vector>

#include "tk/tk.h"

namespace shell {

const std::map<std::string, std::string> COLORS = {
    {"bg", "#14181e"},    {"panel", "#1c222b"}, {"field", "#11161c"},  {"text", "#e6edf3"},
    {"muted", "#a5b1bf"}, {"line", "#34404e"},  {"accent", "#53d6bd"}, {"danger", "#ef7f88"},
};

const std::string& color(const std::string& name) {
    return COLORS.at(name);
}

namespace {

// Fixed colours of the look that are not palette entries.
const char* SELECT_BG = "#285f58";
const char* SELECT_FG = "#ffffff";
const char* HOVER_BG = "#303d49";
const char* DISABLED_FG = "#718091";

std::string first_installed(const std::vector<std::string>& wanted) {
    std::set<std::string> have;
    for (const auto& f : tk::call({"font", "families"}).elements()) have.insert(f.str());
    for (const auto& w : wanted)
        if (have.count(w))
            return w;
    return wanted.front();
}

}  // namespace

std::string ui_font_family() {
    static const std::string family =
        first_installed({"Segoe UI", "Open Sans", "DejaVu Sans", "Liberation Sans", "Carlito"});
    return family;
}

std::string mono_font_family() {
    // Thai vowel and tone marks need a monospace family that draws them as
    // combining marks; the common Linux monospace fonts fall back to one that
    // spaces them out.
    static const std::string family = first_installed(
        {"Consolas", "Tlwg Typewriter", "Tlwg Typist", "DejaVu Sans Mono", "Liberation Mono"});
    return family;
}

void apply_dark_theme(const std::string& root) {
    auto c = [](const char* name) { return tk::Obj(color(name)); };
    const std::string family = ui_font_family();

    tk::call({root, "configure", "-background", c("bg")});
    for (const char* f : {"TkDefaultFont", "TkTextFont", "TkMenuFont"})
        tk::call({"font", "configure", f, "-family", family, "-size", 10});

    const std::pair<const char*, tk::Obj> options[] = {
        {"*background", c("bg")},          {"*foreground", c("text")},
        {"*insertBackground", c("text")},  {"*selectBackground", SELECT_BG},
        {"*selectForeground", SELECT_FG},  {"*Text.background", c("field")},
        {"*Entry.background", c("field")}, {"*Listbox.background", c("field")},
    };
    for (const auto& [pattern, value] : options) tk::call({"option", "add", pattern, value});

    tk::call({"ttk::style", "theme", "use", "clam"});

    auto configure = [](const char* style, std::vector<tk::Obj> opts) {
        std::vector<tk::Obj> words{"ttk::style", "configure", style};
        words.insert(words.end(), opts.begin(), opts.end());
        tk::call(words);
    };
    auto map = [](const char* style, std::vector<tk::Obj> opts) {
        std::vector<tk::Obj> words{"ttk::style", "map", style};
        words.insert(words.end(), opts.begin(), opts.end());
        tk::call(words);
    };
    auto pairs = [](std::vector<tk::Obj> items) { return tk::Obj(items); };
    const tk::Obj font = std::vector<tk::Obj>{family, 10};

    configure(".", {"-background", c("bg"), "-foreground", c("text"), "-bordercolor", c("line"), "-darkcolor",
                    c("bg"), "-lightcolor", c("line"), "-troughcolor", c("field"), "-selectbackground",
                    SELECT_BG, "-selectforeground", c("text"), "-font", font});
    configure("TButton", {"-background", c("panel"), "-padding", pairs({12, 7}), "-relief", "flat",
                          "-focuscolor", c("accent")});
    map("TButton", {"-background", pairs({"pressed", SELECT_BG, "active", HOVER_BG}), "-foreground",
                    pairs({"disabled", DISABLED_FG})});
    for (const char* s : {"TEntry", "TCombobox", "TSpinbox"}) {
        configure(s, {"-fieldbackground", c("field"), "-padding", 6, "-insertcolor", c("text"), "-arrowcolor",
                      c("muted")});
        map(s, {"-fieldbackground", pairs({"readonly", c("field")}), "-foreground",
                pairs({"disabled", DISABLED_FG, "readonly", c("text")}), "-bordercolor",
                pairs({"focus", c("accent")})});
    }
    for (const char* s : {"TCheckbutton", "TRadiobutton"}) {
        configure(s, {"-padding", pairs({0, 5}), "-indicatorbackground", c("field"), "-indicatorforeground",
                      c("accent")});
        map(s, {"-background", pairs({"active", c("bg")}), "-indicatorbackground",
                pairs({"selected", SELECT_BG, "active", c("line")})});
    }
    configure("TNotebook", {"-borderwidth", 0});
    configure("TNotebook.Tab", {"-padding", pairs({18, 9}), "-background", c("panel")});
    map("TNotebook.Tab",
        {"-background", pairs({"selected", c("bg")}), "-foreground", pairs({"selected", c("accent")})});
    configure("TLabelframe", {"-bordercolor", c("line"), "-padding", 12});
    configure("TLabelframe.Label", {"-foreground", c("accent")});
    configure("Title.TLabel", {"-font", std::vector<tk::Obj>{family, 20, "bold"}});
    configure("Muted.TLabel", {"-foreground", c("muted")});
    configure("Section.TButton", {"-anchor", "w", "-padding", pairs({12, 10})});
    configure("Vertical.TScrollbar",
              {"-background", c("line"), "-arrowcolor", c("muted"), "-borderwidth", 0});
}

struct Collapsible::State {
    std::string path, text, var, btn, inner;

    bool open() const { return tk::get_var(var).to_bool(); }
    void sync() {
        if (open()) {
            tk::call({btn, "configure", "-text", "▾ " + text});
            tk::call({"pack", inner, "-fill", "x", "-padx", std::vector<tk::Obj>{14, 0}});
        } else {
            tk::call({btn, "configure", "-text", "▸ " + text});
            tk::call({"pack", "forget", inner});
        }
    }
    void toggle() {
        tk::set_var(var, !open());
        sync();
    }
};

Collapsible::Collapsible(const std::string& parent, const std::string& text, bool opened)
    : st_(std::make_shared<State>()) {
    auto& s = *st_;
    s.path = tk::unique_path(parent, "sect");
    tk::call({"ttk::frame", s.path});
    s.text = text;
    s.var = "::tw_open_" + s.path.substr(1);
    for (auto& ch : s.var)
        if (ch == '.')
            ch = '_';
    tk::set_var(s.var, opened);
    s.btn = s.path + ".btn";
    // The command holds the state itself, so it stays valid however long this
    // handle lives; it dies with the section's window.
    auto keep = st_;
    std::string cmd = tk::create_command(
        [keep](const std::vector<tk::Obj>&) {
            keep->toggle();
            return tk::Obj();
        },
        s.path, "sect");
    tk::call({"ttk::button", s.btn, "-style", "Section.TButton", "-command", cmd});
    tk::call({"pack", s.btn, "-anchor", "w", "-fill", "x"});
    s.inner = s.path + ".inner";
    tk::call({"ttk::frame", s.inner});
    s.sync();
}

const std::string& Collapsible::path() const {
    return st_->path;
}
const std::string& Collapsible::inner() const {
    return st_->inner;
}
const std::string& Collapsible::header() const {
    return st_->btn;
}
bool Collapsible::is_open() const {
    return st_->open();
}
void Collapsible::toggle() {
    st_->toggle();
}

}  // namespace shell
