// The dark theme, the collapsible section and the scrollable page, read back
// from Tk's option database, styles and geometry.

#include <gtest/gtest.h>

#include "shell/scroll_frame.h"
#include "shell/ui_widgets.h"
#include "tk/tk.h"

namespace {

std::string call(const std::vector<tk::Obj>& w) {
    return tk::call(w).str();
}

class Widgets : public ::testing::Test {
  protected:
    void SetUp() override { tk::init("widgets_test"); }
    void TearDown() override { tk::shutdown(); }
};

// Everything the theme sets, as one text: applying it twice must give the same.
std::string look() {
    std::string out;
    for (const char* s : {".", "TButton", "TEntry", "TCombobox", "TCheckbutton", "TNotebook.Tab",
                          "Title.TLabel", "Vertical.TScrollbar"})
        out += call({"ttk::style", "configure", s}) + "|" + call({"ttk::style", "map", s}) + "\n";
    for (const char* f : {"TkDefaultFont", "TkTextFont", "TkMenuFont"})
        out += call({"font", "actual", f}) + "\n";
    out += call({".", "cget", "-background"});
    return out;
}

TEST_F(Widgets, ThemeLooksTheSameAfterTwoCalls) {
    shell::apply_dark_theme(".");
    std::string once = look();
    shell::apply_dark_theme(".");
    EXPECT_EQ(look(), once);
    EXPECT_EQ(call({"ttk::style", "theme", "use"}), "clam");
}

TEST_F(Widgets, ThemeReachesEveryWindow) {
    shell::apply_dark_theme(".");
    call({"toplevel", ".other"});
    for (const char* cls : {"text", "entry", "listbox"}) {
        std::string w = std::string(".other.") + cls;
        call({cls, w});
        EXPECT_EQ(call({w, "cget", "-background"}), shell::color("field")) << cls;
        EXPECT_EQ(call({w, "cget", "-foreground"}), shell::color("text")) << cls;
    }
    EXPECT_EQ(call({"ttk::style", "lookup", "TButton", "-background"}), shell::color("panel"));
    EXPECT_EQ(call({"ttk::style", "lookup", "TButton", "-background", "active"}), "#303d49");
    EXPECT_EQ(call({"ttk::style", "lookup", "TButton", "-background", "pressed"}), "#285f58");
    EXPECT_EQ(call({"ttk::style", "lookup", "TCombobox", "-fieldbackground", "readonly"}),
              shell::color("field"));
    EXPECT_EQ(call({"ttk::style", "lookup", "TCombobox", "-foreground", "readonly"}), shell::color("text"));
    EXPECT_EQ(call({"ttk::style", "lookup", "TNotebook.Tab", "-background", "selected"}), shell::color("bg"));
    EXPECT_EQ(call({"ttk::style", "lookup", "TNotebook.Tab", "-foreground", "selected"}),
              shell::color("accent"));
    // The fonts the look names fall back to installed families on this system.
    std::string family = call({"font", "actual", "TkDefaultFont", "-family"});
    EXPECT_EQ(family, shell::ui_font_family());
    EXPECT_EQ(call({"font", "actual", "TkDefaultFont", "-size"}), "10");
}

TEST_F(Widgets, CollapsibleShowsAndHidesItsContent) {
    shell::apply_dark_theme(".");
    shell::Collapsible closed(".", "ตั้งค่าขั้นสูง");
    call({"pack", closed.path(), "-fill", "x"});
    call({"ttk::label", closed.inner() + ".l", "-text", "content"});
    call({"pack", closed.inner() + ".l"});
    call({"update"});
    EXPECT_EQ(call({closed.header(), "cget", "-text"}), "▸ ตั้งค่าขั้นสูง");
    EXPECT_EQ(call({closed.header(), "cget", "-style"}), "Section.TButton");
    EXPECT_EQ(call({"winfo", "ismapped", closed.inner()}), "0");

    call({closed.header(), "invoke"});
    call({"update"});
    EXPECT_TRUE(closed.is_open());
    EXPECT_EQ(call({closed.header(), "cget", "-text"}), "▾ ตั้งค่าขั้นสูง");
    EXPECT_EQ(call({"winfo", "ismapped", closed.inner()}), "1");
    EXPECT_EQ(tk::call({"pack", "info", closed.inner()}).str().find("-padx {14 0}") != std::string::npos,
              true)
        << call({"pack", "info", closed.inner()});
    EXPECT_GT(std::stoi(call({"winfo", "y", closed.inner()})),
              std::stoi(call({"winfo", "y", closed.header()})));

    closed.toggle();
    call({"update"});
    EXPECT_EQ(call({"winfo", "ismapped", closed.inner()}), "0");
    EXPECT_EQ(call({"winfo", "exists", closed.inner() + ".l"}), "1") << "hidden, not destroyed";

    shell::Collapsible open(".", "x", true);
    EXPECT_TRUE(open.is_open());
    EXPECT_EQ(call({open.header(), "cget", "-text"}), "▾ x");
}

class Scroll : public Widgets {
  protected:
    // A page 300 pixels high in a window of its own, with rows of content.
    void build(int rows) {
        shell::apply_dark_theme(".");
        call({"wm", "geometry", ".", "400x300+0+0"});
        page = std::make_unique<shell::ScrollFrame>(".");
        call({"pack", page->path(), "-fill", "both", "-expand", 1});
        for (int i = 0; i < rows; ++i) {
            std::string f = page->inner() + ".f" + std::to_string(i);
            call({"ttk::frame", f, "-height", 50});
            call({"pack", f, "-fill", "x"});
            if (i == 0) {
                call({"ttk::button", f + ".deep", "-text", "deep"});
                call({"place", f + ".deep", "-x", 10, "-y", 5});
            }
        }
        call({"ttk::label", ".outside", "-text", "outside"});
        call({"pack", ".outside", "-side", "bottom"});
        tk::pump(200);
        canvas_h = std::stoi(call({"winfo", "height", page->canvas()}));
    }
    int top() { return static_cast<int>(tk::call({page->canvas(), "canvasy", 0}).to_double()); }
    std::pair<int, int> centre(const std::string& w) {
        int x = std::stoi(call({"winfo", "rootx", w})) + std::stoi(call({"winfo", "width", w})) / 2;
        int y = std::stoi(call({"winfo", "rooty", w})) + std::stoi(call({"winfo", "height", w})) / 2;
        return {x, y};
    }

    std::unique_ptr<shell::ScrollFrame> page;
    int canvas_h = 0;
};

TEST_F(Scroll, ShortContentDoesNotScroll) {
    build(2);
    auto [x, y] = centre(page->canvas());
    EXPECT_FALSE(page->on_wheel(x, y, -120));
    EXPECT_EQ(top(), 0);
}

// One unit is a tenth of the visible height (Tk's default increment).
TEST_F(Scroll, WheelScrollsByTenthsOfTheView) {
    build(40);  // 2000 pixels of content
    call({page->canvas(), "yview", "scroll", 20, "units"});
    auto [x, y] = centre(page->canvas());
    struct Case {
        int delta, units;
    };
    for (auto c : {Case{120, -1}, Case{-120, 1}, Case{240, -2}, Case{-360, 3}, Case{60, 0}, Case{-119, 0}}) {
        SCOPED_TRACE(c.delta);
        int before = top();
        int h = std::stoi(call({"winfo", "height", page->canvas()}));
        EXPECT_TRUE(page->on_wheel(x, y, c.delta)) << "a page taller than its view takes the event";
        call({"update", "idletasks"});
        EXPECT_EQ(top(), static_cast<int>(before + c.units * 0.1 * h));
    }
}

TEST_F(Scroll, TheWalkReachesThePageFromADeepWidgetAndNeverFromOutside) {
    build(40);
    auto [x, y] = centre(page->inner() + ".f0.deep");
    ASSERT_EQ(call({"winfo", "containing", x, y}), page->inner() + ".f0.deep");
    EXPECT_TRUE(page->on_wheel(x, y, -120));
    EXPECT_GT(top(), 0);
    int now = top();
    auto [ox, oy] = centre(".outside");
    EXPECT_FALSE(page->on_wheel(ox, oy, -120));
    EXPECT_FALSE(page->on_wheel(3000, 3000, -120));
    EXPECT_EQ(top(), now);
}

// X11 reports wheel notches as buttons 4 and 5; both reach the page through
// the bindings on its toplevel, as <MouseWheel> does.
TEST_F(Scroll, WheelEventsThroughTheBindings) {
    build(40);
    const int unit = static_cast<int>(0.1 * canvas_h);
    auto [x, y] = centre(page->inner() + ".f0.deep");
    const std::string deep = page->inner() + ".f0.deep";
    call({"event", "generate", deep, "<Button-5>", "-rootx", x, "-rooty", y});
    call({"update", "idletasks"});
    EXPECT_NEAR(top(), unit, 1);
    call({"event", "generate", deep, "<MouseWheel>", "-rootx", x, "-rooty", y, "-delta", -240});
    call({"update", "idletasks"});
    EXPECT_NEAR(top(), 3 * unit, 1);
    call({"event", "generate", deep, "<Button-4>", "-rootx", x, "-rooty", y});
    call({"update", "idletasks"});
    EXPECT_NEAR(top(), 2 * unit, 1);
}

TEST_F(Scroll, InnerFollowsTheCanvasWidth) {
    build(3);
    EXPECT_EQ(call({"winfo", "width", page->inner()}), call({"winfo", "width", page->canvas()}));
    call({"wm", "geometry", ".", "600x300"});
    tk::pump(200);
    EXPECT_EQ(call({"winfo", "width", page->inner()}), call({"winfo", "width", page->canvas()}));
    EXPECT_GT(std::stoi(call({"winfo", "width", page->inner()})), 500);
}

}  // namespace
