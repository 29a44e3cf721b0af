// A run types into the focused window through the real injector after the
// real layout switch: on a keyboard whose first layout is Thai the letters
// still arrive as Latin letters.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"
#include "test_display.h"
#include "world.h"

namespace enginetest {
namespace {

TEST(EngineLayout, ThaiFirstKeyboardStillGetsLatinLetters) {
    ASSERT_EQ(std::system("setxkbmap -layout th,us"), 0);
    testing_x11::TestDisplay x;
    auto win = x.create_window({100, 100, 300, 200}, 0x202020);
    x.focus(win);
    x.sync();
    ASSERT_EQ(x.layout_group(), 0);

    auto keys = platform::open_key_injector();
    ASSERT_TRUE(keys) << keys.error();
    World w;
    w.keys_override = keys.value().get();
    w.layout_override = &platform::system_layout_switcher();
    w.host.settings["repress_start"] = false;
    w.det.tiles_at = [](double) { return 3; };
    w.det.fast = [](int, int) { return std::vector<Letter>{std::string("Q"), std::string("W"), std::string("Z")}; };
    w.stop_at = w.start + 2;
    w.run();

    EXPECT_EQ(x.layout_group(), 1);
    std::string typed;
    for (const auto& e : x.collect(0.5))
        if (e.kind == testing_x11::WindowEvent::KeyDown) typed += static_cast<char>(e.keysym);
    EXPECT_EQ(typed, "qwz");
}

}  // namespace
}  // namespace enginetest
