// The switch to the US layout on a display with several keyboard layouts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"
#include "test_display.h"

namespace {

void set_layouts(const std::string& layouts) {
    const std::string cmd = "setxkbmap -layout " + layouts;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The keysym that the "a" key makes in the window now.
unsigned long keysym_of_a(testing_x11::TestDisplay& x, platform::KeySink& keys) {
    EXPECT_TRUE(keys.key_down("a"));
    EXPECT_TRUE(keys.key_up("a"));
    for (const auto& e : x.collect(0.2))
        if (e.kind == testing_x11::WindowEvent::KeyDown) return e.keysym;
    ADD_FAILURE() << "no key event";
    return 0;
}

TEST(KeyboardLayout, ThaiThenUsDisplayMovesToTheUsGroup) {
    set_layouts("th,us");
    testing_x11::TestDisplay x;
    auto w = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(w);
    auto keys = platform::open_key_injector();
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_EQ(x.layout_group(), 0);
    // The same physical key types a Thai letter before the switch...
    EXPECT_NE(keysym_of_a(x, *keys.value()), static_cast<unsigned long>('a'));

    auto r = platform::switch_to_us_layout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(x.layout_group(), 1);
    // ...and a Latin one after it.
    EXPECT_EQ(keysym_of_a(x, *keys.value()), static_cast<unsigned long>('a'));

    // Switching again when already there is still a success.
    EXPECT_TRUE(platform::switch_to_us_layout());
    EXPECT_EQ(x.layout_group(), 1);
}

TEST(KeyboardLayout, UsFirstDisplayGoesBackToGroupOne) {
    set_layouts("us,th");
    testing_x11::TestDisplay x;
    x.lock_layout_group(1);
    ASSERT_EQ(x.layout_group(), 1);
    auto r = platform::switch_to_us_layout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(x.layout_group(), 0);
}

TEST(KeyboardLayout, DisplayWithoutUsLayoutReportsFailure) {
    set_layouts("th");
    testing_x11::TestDisplay x;
    auto r = platform::switch_to_us_layout();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("no US layout"), std::string::npos) << r.error();
    EXPECT_EQ(x.layout_group(), 0);
}

}  // namespace
