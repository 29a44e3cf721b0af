// Click-through and native moves of top-level windows.

#include <gtest/gtest.h>

#include "platform/capture.h"
#include "platform/window.h"
#include "test_display.h"

using testing_x11::WindowEvent;

namespace {

int button_presses(const std::vector<WindowEvent>& ev, unsigned long w) {
    int n = 0;
    for (const auto& e : ev) n += e.kind == WindowEvent::ButtonDown && e.window == w;
    return n;
}

TEST(Window, ClickThroughWindowLetsTheClickReachTheWindowBelow) {
    testing_x11::TestDisplay x;
    auto below = x.create_window({100, 100, 400, 300}, 0x204060);
    auto overlay = x.create_window({200, 150, 200, 100}, 0x00e676);
    // The id of an inner window is enough: the service acts on its top level,
    // as with a toolkit's window id.
    auto inner = x.create_window({10, 10, 50, 50}, 0x00e676, overlay);
    x.click(300, 200);
    auto ev = x.collect(0.2);
    ASSERT_EQ(button_presses(ev, overlay), 1);
    ASSERT_EQ(button_presses(ev, below), 0);

    auto r = platform::set_click_through(inner, true);
    ASSERT_TRUE(r) << r.error();
    x.click(300, 200);
    x.click(215, 165);  // on the inner window
    ev = x.collect(0.2);
    EXPECT_EQ(button_presses(ev, overlay), 0);
    EXPECT_EQ(button_presses(ev, inner), 0);
    EXPECT_EQ(button_presses(ev, below), 2);

    // Still drawn where it was.
    auto g = platform::open_screen_grabber();
    ASSERT_TRUE(g) << g.error();
    auto f = g.value()->grab(platform::Region{300, 200, 1, 1});
    ASSERT_TRUE(f);
    EXPECT_EQ(f.value().at<cv::Vec3b>(0, 0), cv::Vec3b(0x76, 0xe6, 0x00));

    // And clickable again once it is switched back.
    ASSERT_TRUE(platform::set_click_through(overlay, false));
    x.click(300, 200);
    ev = x.collect(0.2);
    EXPECT_EQ(button_presses(ev, overlay), 1);
    EXPECT_EQ(button_presses(ev, below), 0);
}

TEST(Window, MoveResizePlacesTheWindowInScreenPixels) {
    testing_x11::TestDisplay x;
    auto w = x.create_window({10, 10, 100, 100}, 0x00a8ff);
    ASSERT_TRUE(platform::move_resize_window(w, {960, 0, 960, 1080}));
    EXPECT_EQ(x.geometry(w), (platform::Region{960, 0, 960, 1080}));
    ASSERT_TRUE(platform::move_resize_window(w, {-100, 50, 300, 200}));
    EXPECT_EQ(x.geometry(w), (platform::Region{-100, 50, 300, 200}));
}

TEST(Window, BadWindowsAndSizesAreErrorsNotCrashes) {
    testing_x11::TestDisplay x;
    auto w = x.create_window({10, 10, 100, 100}, 0x00a8ff);
    const unsigned long missing = 0x3fffff1;  // an id no client was given
    EXPECT_FALSE(platform::set_click_through(0, true));
    auto r = platform::set_click_through(missing, true);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error().find("no window"), std::string::npos) << r.error();
    EXPECT_FALSE(platform::move_resize_window(missing, {0, 0, 10, 10}));
    EXPECT_FALSE(platform::move_resize_window(w, {0, 0, 0, 10}));
    EXPECT_FALSE(platform::move_resize_window(w, {0, 0, 10, -3}));
    EXPECT_EQ(x.geometry(w), (platform::Region{10, 10, 100, 100}));
}

}  // namespace
