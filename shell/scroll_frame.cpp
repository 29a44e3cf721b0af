#include "shell/scroll_frame.h"

#include "core/numeric.h"
#include "shell/ui_widgets.h"
#include "tk/tk.h"

namespace shell {

struct ScrollFrame::State {
    std::string path, canvas, inner, win;

    bool on_wheel(int x_root, int y_root, int delta) {
        std::string w = tk::call({"winfo", "containing", x_root, y_root}).str();
        while (!w.empty()) {
            if (w == path) {
                long long inner_h = tk::call({"winfo", "height", inner}).to_int();
                long long canvas_h = tk::call({"winfo", "height", canvas}).to_int();
                if (inner_h <= canvas_h)
                    return false;
                auto units = core::trunc_int(-static_cast<double>(delta) / 120.0);
                tk::call({canvas, "yview", "scroll", static_cast<long long>(units), "units"});
                return true;
            }
            w = tk::call({"winfo", "parent", w}).str();
        }
        return false;
    }
};

ScrollFrame::ScrollFrame(const std::string& parent) : st_(std::make_shared<State>()) {
    auto& s = *st_;
    s.path = tk::unique_path(parent, "page");
    tk::call({"ttk::frame", s.path});
    s.canvas = s.path + ".canvas";
    tk::call({"canvas", s.canvas, "-highlightthickness", 0, "-background", color("bg")});
    std::string sb = s.path + ".vsb";
    tk::call(
        {"ttk::scrollbar", sb, "-orient", "vertical", "-command", std::vector<tk::Obj>{s.canvas, "yview"}});
    tk::call({s.canvas, "configure", "-yscrollcommand", std::vector<tk::Obj>{sb, "set"}});
    tk::call({"pack", sb, "-side", "right", "-fill", "y"});
    tk::call({"pack", s.canvas, "-side", "left", "-fill", "both", "-expand", 1});
    s.inner = s.canvas + ".inner";
    tk::call({"ttk::frame", s.inner});
    s.win = tk::call({s.canvas, "create", "window", 0, 0, "-window", s.inner, "-anchor", "nw"}).str();

    std::string canvas = s.canvas, win = s.win;
    tk::bind(s.inner, "<Configure>", [canvas](const tk::Event&) {
        tk::call({canvas, "configure", "-scrollregion", tk::call({canvas, "bbox", "all"})});
        return false;
    });
    tk::bind(s.canvas, "<Configure>", [canvas, win](const tk::Event& e) {
        tk::call({canvas, "itemconfigure", win, "-width", e.width});
        return false;
    });

    // The wheel is bound on the toplevel, so it reaches the page wherever the
    // pointer is inside it. X11 reports wheel notches as buttons 4 and 5.
    std::string top = tk::call({"winfo", "toplevel", s.path}).str();
    // The handlers hold the state itself and die with the page's window.
    auto handler = [st = st_](int fixed_delta) {
        return [st, fixed_delta](const tk::Event& e) {
            return st->on_wheel(e.x_root, e.y_root, fixed_delta ? fixed_delta : e.delta);
        };
    };
    tk::bind(top, "<MouseWheel>", handler(0), s.path);
    tk::bind(top, "<Button-4>", handler(120), s.path);
    tk::bind(top, "<Button-5>", handler(-120), s.path);
}

const std::string& ScrollFrame::path() const {
    return st_->path;
}
const std::string& ScrollFrame::inner() const {
    return st_->inner;
}
const std::string& ScrollFrame::canvas() const {
    return st_->canvas;
}
bool ScrollFrame::on_wheel(int x_root, int y_root, int delta) {
    return st_->on_wheel(x_root, y_root, delta);
}

}  // namespace shell
