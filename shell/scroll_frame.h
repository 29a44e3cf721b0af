#pragma once
// A frame whose content scrolls vertically: every tool page of the main window
// is one, so a small window never pushes a tab's lower controls out of reach.

#include <memory>
#include <string>

namespace shell {

class ScrollFrame {
  public:
    // Creates the frame as a child of parent; the caller places path() and
    // builds its content inside inner(). Tk thread.
    explicit ScrollFrame(const std::string& parent);

    const std::string& path() const;
    const std::string& inner() const;
    const std::string& canvas() const;

    // The wheel handler: scrolls when the widget under the pointer at the
    // screen position lies inside this frame and the content is taller than the
    // view. delta is in wheel units, 120 a notch away from the user (up).
    // Returns true ("break") when the event belongs to this frame.
    bool on_wheel(int x_root, int y_root, int delta);

  private:
    struct State;
    std::shared_ptr<State> st_;
};

}  // namespace shell
