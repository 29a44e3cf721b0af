#pragma once
// Screen rectangles and monitors, in physical screen pixels. The origin is the
// top-left corner of the primary monitor's screen space; a monitor left of or
// above it has negative coordinates.

namespace platform {

// One screen rectangle: the form in which the screen grabber takes the area
// to capture.
struct Region {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Region&, const Region&) = default;
};

// One entry of the grabber's monitor list. Entry 0 of that list is the whole
// virtual desktop (the rectangle around every monitor); its is_primary is false.
struct Monitor {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool is_primary = false;

    Region region() const { return Region{left, top, width, height}; }
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

}  // namespace platform
