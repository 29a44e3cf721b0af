// The platform services on real Tk toplevels: the window structure that Tk
// builds (an inner window inside a wrapper) is what the services must handle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/capture.h"
#include "platform/init.h"
#include "platform/key_injection.h"
#include "platform/window.h"
#include "test_display.h"
#include "tk/tk.h"

using testing_x11::WindowEvent;

namespace {

class TkWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::init_platform();
        tk::init("platform_tk_window_test");
    }

    // An override-redirect toplevel of the given colour, like the log overlay.
    std::string toplevel(const platform::Region& r, const std::string& colour) {
        std::string w = tk::unique_path(".", "ov");
        tk::call({"toplevel", w, "-background", colour, "-width", std::to_string(r.width), "-height",
                  std::to_string(r.height)});
        tk::call({"wm", "overrideredirect", w, "1"});
        tk::call({"wm", "geometry", w, "+" + std::to_string(r.left) + "+" + std::to_string(r.top)});
        tk::update();
        tk::pump(100);
        return w;
    }

    static unsigned long inner_id(const std::string& w) {
        return std::strtoul(tk::call({"winfo", "id", w}).str().c_str(), nullptr, 0);
    }
};

TEST_F(TkWindowTest, PaintedToplevelIsCapturedInBgrOrder) {
    auto w = toplevel({300, 200, 120, 60}, "#ff8000");
    auto g = platform::open_screen_grabber();
    ASSERT_TRUE(g) << g.error();
    auto f = g.value()->grab(platform::Region{290, 190, 140, 80});
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f.value().at<cv::Vec3b>(40, 70), cv::Vec3b(0x00, 0x80, 0xff));
    EXPECT_EQ(f.value().at<cv::Vec3b>(10, 10), cv::Vec3b(0x00, 0x80, 0xff));  // its top-left pixel
    EXPECT_NE(f.value().at<cv::Vec3b>(5, 5), cv::Vec3b(0x00, 0x80, 0xff));    // just outside it
    tk::call({"destroy", w});
}

TEST_F(TkWindowTest, ClickThroughToplevelPassesClicksBelowByEitherId) {
    testing_x11::TestDisplay x;
    auto below = x.create_window({100, 100, 400, 300}, 0x204060);
    auto w = toplevel({200, 150, 200, 100}, "#00e676");
    int tk_clicks = 0;
    tk::bind(w, "<ButtonPress-1>", [&](const tk::Event&) {
        ++tk_clicks;
        return false;
    });
    auto click = [&] {
        x.click(300, 200);
        tk::pump(150);
        return x.collect(0.1);
    };
    auto count = [&](const std::vector<WindowEvent>& ev) {
        int n = 0;
        for (const auto& e : ev) n += e.kind == WindowEvent::ButtonDown && e.window == below;
        return n;
    };
    EXPECT_EQ(count(click()), 0);
    EXPECT_EQ(tk_clicks, 1);

    ASSERT_TRUE(platform::set_click_through(inner_id(w), true));
    EXPECT_EQ(count(click()), 1);
    EXPECT_EQ(tk_clicks, 1);

    ASSERT_TRUE(platform::set_click_through(tk::window_frame_id(w), false));
    EXPECT_EQ(count(click()), 0);
    EXPECT_EQ(tk_clicks, 2);
    tk::call({"destroy", w});
}

TEST_F(TkWindowTest, MoveResizeOfAToplevelIsSeenByTk) {
    auto w = toplevel({10, 10, 100, 100}, "#00a8ff");
    ASSERT_TRUE(platform::move_resize_window(inner_id(w), {960, 0, 960, 1080}));
    tk::pump(200);
    EXPECT_EQ(tk::call({"winfo", "rootx", w}).str(), "960");
    EXPECT_EQ(tk::call({"winfo", "width", w}).str(), "960");
    EXPECT_EQ(tk::call({"winfo", "height", w}).str(), "1080");
    tk::call({"destroy", w});
}

}  // namespace
