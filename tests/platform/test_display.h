#pragma once
// Plain windows on the test's own X display, for tests of the platform layer
// that need something on screen to capture, focus or click. Independent of
// the user-interface toolkit on purpose.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/region.h"

namespace testing_x11 {

struct WindowEvent {
    enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp } kind = KeyDown;
    unsigned long window = 0;
    int keycode = 0;         // keys: the X keycode
    unsigned long keysym = 0;  // keys: the keysym the event maps to
    unsigned state = 0;      // modifier and layout-group bits
    unsigned long time_ms = 0;  // the server's time stamp
};

// One connection of its own. Windows it creates select key and button events.
class TestDisplay {
public:
    TestDisplay();
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    // A mapped window filled with rgb (0xRRGGBB). Without a parent it is a
    // top-level window (override-redirect unless managed is true), else a child.
    unsigned long create_window(const platform::Region& r, std::uint32_t rgb, unsigned long parent = 0);
    void focus(unsigned long w);
    void raise(unsigned long w);
    platform::Region geometry(unsigned long w);
    // Moves the pointer there and clicks button 1, through XTEST.
    void click(int x, int y);
    // Collects events for windows of this connection for secs seconds.
    std::vector<WindowEvent> collect(double secs);
    // Whether the server repeats this keycode when held.
    bool key_repeats(int keycode);
    // The keyboard's locked layout group, 0-based.
    int layout_group();
    void lock_layout_group(int group);
    // Declares a monitor of the screen (RandR), as a second screen would add one.
    void add_monitor(const std::string& name, const platform::Region& r, bool primary);
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_x11
