#pragma once
// The scan frame's shape. X11 has no transparent window colour, so the red
// 3-pixel outline around the region being read is made of four thin strip
// windows lying over exactly the pixels that a 3-pixel outline drawn from
// (2, 2) to (width - 2, height - 2) inside the region covers.

#include <array>
#include <string>

#include "platform/region.h"

namespace wave_tool {

inline constexpr int SCAN_FRAME_LINE = 3;
inline constexpr const char* SCAN_FRAME_COLOUR = "red";

// Top, bottom, left and right strips in screen pixels. Every strip is at
// least one pixel on each side, so a tiny region still shows a mark.
std::array<platform::Region, 4> scan_frame_strips(const platform::Region& r);

// The Tk geometry text of a region: "800x120+560+900"; a negative position
// keeps its sign after the plus ("+-300").
std::string geometry_text(const platform::Region& r);

}  // namespace wave_tool
