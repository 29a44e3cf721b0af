#include "wave_tool/region_selector.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "shell/ui_widgets.h"
#include "tk/tk.h"

namespace wave_tool {

std::optional<Region> region_from_drag(int x1, int y1, int x2, int y2, int window_x, int window_y) {
    int left = std::min(x1, x2);
    int top = std::min(y1, y2);
    int width = std::abs(x2 - x1);
    int height = std::abs(y2 - y1);
    if (width < MIN_SELECTION_SIDE || height < MIN_SELECTION_SIDE) return std::nullopt;
    return Region{window_x + left, window_y + top, width, height};
}

std::optional<Region> screen_at(const std::vector<Region>& screens, int x, int y) {
    for (const auto& s : screens)
        if (x >= s.left && x < s.left + s.width && y >= s.top && y < s.top + s.height) return s;
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

namespace {

// One selection: shared by the four handlers, made fresh by every call.
struct Selection {
    int x0 = 0, y0 = 0;
    std::optional<std::string> rect;  // the canvas item being drawn
    std::optional<Region> result;
    std::string win, canvas;
};

// Destroys a window on the way out unless it is already gone, so a selector
// that failed while being built never stays over the screen.
struct DestroyOnExit {
    std::string win;
    ~DestroyOnExit() {
        try {
            if (tk::initialized() && tk::window_exists(win)) tk::call({"destroy", win});
        } catch (...) {
        }
    }
};

std::optional<Region> run_selector(const std::string& owner, std::optional<Region> screen) {
    auto sel = std::make_shared<Selection>();
    sel->win = tk::unique_path(owner, "sel");
    DestroyOnExit guard{sel->win};

    if (!screen) {
        screen = Region{0, 0, static_cast<int>(tk::call({"winfo", "screenwidth", owner}).to_int()),
                        static_cast<int>(tk::call({"winfo", "screenheight", owner}).to_int())};
    }
    const Region scr = *screen;

    tk::call({"toplevel", sel->win});
    // Without a window manager the full-screen state does nothing, so the
    // window is also placed over exactly the screen it covers.
    // "+-100" places the left edge left of the screen origin, as a monitor
    // left of the primary one needs.
    std::string geometry = std::to_string(scr.width) + "x" + std::to_string(scr.height) + "+" + std::to_string(scr.left) + "+" +
               std::to_string(scr.top);
    tk::call({"wm", "geometry", sel->win, geometry});
    // Tk on X11 drops an opacity set before the window has its frame, which
    // would black out the screen instead of dimming it: map it first.
    tk::call({"update", "idletasks"});
    tk::call({"wm", "attributes", sel->win, "-fullscreen", 1});
    tk::call({"wm", "attributes", sel->win, "-alpha", 0.3});
    tk::call({"wm", "attributes", sel->win, "-topmost", 1});
    tk::call({sel->win, "configure", "-background", "black", "-cursor", "crosshair"});

    sel->canvas = sel->win + ".c";
    tk::call({"canvas", sel->canvas, "-background", "black", "-highlightthickness", 0});
    tk::call({"pack", sel->canvas, "-fill", "both", "-expand", 1});
    tk::call({sel->canvas, "create", "text", scr.width / 2, 30, "-text", SELECTOR_TEXT, "-fill", "white", "-font",
              tk::Obj(std::vector<tk::Obj>{shell::ui_font_family(), 16})});

    const std::string win = sel->win;
    tk::bind(sel->canvas, "<ButtonPress-1>", [sel](const tk::Event& e) {
        sel->x0 = e.x;
        sel->y0 = e.y;
        if (sel->rect) tk::call({sel->canvas, "delete", *sel->rect});
        sel->rect = tk::call({sel->canvas, "create", "rectangle", e.x, e.y, e.x, e.y, "-outline", "#00ff66",
                              "-width", 2})
                        .str();
        return false;
    });
    tk::bind(sel->canvas, "<B1-Motion>", [sel](const tk::Event& e) {
        if (sel->rect) tk::call({sel->canvas, "coords", *sel->rect, sel->x0, sel->y0, e.x, e.y});
        return false;
    });
    tk::bind(sel->canvas, "<ButtonRelease-1>", [sel](const tk::Event& e) {
        int wx = static_cast<int>(tk::call({"winfo", "rootx", sel->win}).to_int());
        int wy = static_cast<int>(tk::call({"winfo", "rooty", sel->win}).to_int());
        sel->result = region_from_drag(sel->x0, sel->y0, e.x, e.y, wx, wy);
        tk::call({"destroy", sel->win});
        return true;
    });
    tk::bind(sel->win, "<Escape>", [sel](const tk::Event&) {
        if (tk::window_exists(sel->win)) tk::call({"destroy", sel->win});
        return true;
    });

    tk::call({"focus", "-force", win});
    tk::call({"tkwait", "window", win});
    return sel->result;
}

}  // namespace

std::optional<Region> select_region(const std::string& root, std::optional<Region> screen) {
    if (!root.empty()) return run_selector(root, screen);
    if (tk::initialized()) return run_selector(".", screen);
    // No program around the call: a hidden root of its own, torn down after.
    tk::init("region_selector");
    struct Teardown {
        ~Teardown() { tk::shutdown(); }
    } teardown;
    tk::call({"wm", "withdraw", "."});
    return run_selector(".", screen);
}

std::optional<Region> pick_and_store(const PickHost& host, const std::string& key, const std::string& label_widget,
                                     const std::function<std::string()>& text_fn, const std::string& what) {
    const std::string root = host.root;
    std::optional<Region> screen;
    {
        auto p = tk::call({"winfo", "pointerxy", root}).elements();
        if (p.size() == 2) screen = screen_at(host.screens, static_cast<int>(p[0].to_int()),
                                              static_cast<int>(p[1].to_int()));
    }

    std::optional<Region> picked;
    {
        // The main window comes back, topmost, on every way out of the
        // selector, an error included, unless it went away meanwhile.
        struct Restore {
            std::string root;
            ~Restore() {
                try {
                    if (tk::initialized() && tk::window_exists(root)) {
                        tk::call({"wm", "deiconify", root});
                        // Mapped first, so the request reaches the window
                        // manager as a change of a shown window.
                        tk::call({"update", "idletasks"});
                        tk::call({"wm", "attributes", root, "-topmost", 1});
                    }
                } catch (...) {
                }
            }
        } restore{root};

        tk::call({"wm", "attributes", root, "-topmost", 0});
        tk::call({"wm", "withdraw", root});
        tk::update();
        if (host.sleep)
            host.sleep(0.2);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));

        picked = host.selector ? host.selector(root, screen) : select_region(root, screen);
    }
    if (!picked) return std::nullopt;

    host.s->set(key, region_to_json(*picked));
    if (host.save_settings) host.save_settings();
    if (!label_widget.empty() && tk::window_exists(label_widget) && text_fn)
        tk::call({label_widget, "configure", "-text", text_fn()});
    if (host.log)
        host.log("เลือก" + what + ": " + std::to_string(picked->width) + "x" + std::to_string(picked->height));
    return picked;
}

std::string verdict_word(const recognition::RoundOutcome& outcome) {
    if (outcome && *outcome == "success") return "เขียว(สำเร็จ)";
    if (outcome && *outcome == "fail") return "แดง(เฟล)";
    return "ยังไม่ชัด";
}

void log_result_colour(const Region& region, const platform::GrabberFactory& open_grabber,
                       const std::function<void(const std::string&)>& log) {
    auto grabber = open_grabber ? open_grabber() : platform::screen_grabber_factory()();
    if (!grabber) {
        log("ทดสอบสีไม่ได้: เปิดตัวจับภาพไม่ได้ (" + grabber.error() + ")");
        return;
    }
    auto frame = grabber.value()->grab(region);
    grabber.value().reset();
    if (!frame) {
        log("ทดสอบสีไม่ได้: จับภาพไม่ได้ (" + frame.error() + ")");
        return;
    }
    auto c = recognition::classify_result(frame.value());
    log("ทดสอบสีตอนนี้: " + verdict_word(c.outcome) + "  (เขียว=" + std::to_string(c.green) +
        " แดง=" + std::to_string(c.red) + " px)");
}

}  // namespace wave_tool
