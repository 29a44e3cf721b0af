#pragma once
// The full-screen drag selector for screen rectangles, and the pick that hides
// the main window around it and stores the result in the settings.
//
// Threads: Tk thread only. The selector waits in a nested event loop, so
// timers, the log poll and work posted by other threads keep running while it
// is open.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/capture.h"
#include "platform/region.h"
#include "recognition/colour.h"
#include "shell/settings.h"
#include "wave_engine/settings_read.h"

namespace wave_tool {

using platform::Region;

// A drag shorter than this on either side selects nothing.
inline constexpr int MIN_SELECTION_SIDE = 5;

// The screen rectangle of a drag from (x1, y1) to (x2, y2) in window pixels,
// for a window whose top-left corner is at (window_x, window_y) on the screen.
// The release point is taken as reported (not clamped to the window), and the
// pixel under it is not counted. None when a side is under MIN_SELECTION_SIDE.
std::optional<Region> region_from_drag(int x1, int y1, int x2, int y2, int window_x, int window_y);

// The instruction shown at the top of the selector.
inline constexpr const char* SELECTOR_TEXT = "ลากเมาส์คลุมพื้นที่แถวตัวอักษร   |   Esc = ยกเลิก";

// Opens the translucent selector over screen (default: the whole screen Tk
// reports) as a child of root and returns when it is closed: the dragged
// region, or none after Esc, a drag that is too small, or a close of the
// window. With an empty root the call starts Tk itself when it is not running
// (hidden root, torn down again before returning); with Tk already running it
// uses "." without hiding, showing or destroying it.
std::optional<Region> select_region(const std::string& root = "", std::optional<Region> screen = std::nullopt);

// The monitor of screens that holds the point (x, y); the first one when none
// does; none for an empty list.
std::optional<Region> screen_at(const std::vector<Region>& screens, int x, int y);

// A region as the settings store it: {"left", "top", "width", "height"}; the
// run engine reads it back in the same form.
using wave_engine::region_to_json;

// What a pick needs of the tab and its host.
struct PickHost {
    std::string root;  // the main window, hidden while the selector is open
    shell::Settings* s = nullptr;
    std::function<void()> save_settings;
    // The tab's log (which adds the tab's tag).
    std::function<void(const std::string&)> log;
    // The monitors the selector may cover (physical pixels). Empty: the screen
    // Tk reports. The selector covers the one under the pointer.
    std::vector<Region> screens;
    // Runs the selector with root as owner; empty: select_region.
    std::function<std::optional<Region>(const std::string& root, std::optional<Region> screen)> selector;
    // The pause after hiding the main window; empty: a real sleep.
    std::function<void(double secs)> sleep;
};

// Hides the main window, runs the selector, shows the main window again (also
// when the selector throws) and makes it topmost. With a region: stores it
// under key, saves, sets the text of label_widget (when not empty and still
// there) to text_fn(), logs "เลือก" + what + ": WxH" and returns it. With none,
// nothing is stored, saved or logged.
std::optional<Region> pick_and_store(const PickHost& host, const std::string& key, const std::string& label_widget,
                                     const std::function<std::string()>& text_fn, const std::string& what);

// The log word for a colour verdict of the result region.
std::string verdict_word(const recognition::RoundOutcome& outcome);

// Grabs region once with a grabber of open_grabber, classifies its colours and
// logs the verdict line. A grabber that cannot be opened or a failed grab is
// logged instead of the verdict.
void log_result_colour(const Region& region, const platform::GrabberFactory& open_grabber,
                       const std::function<void(const std::string&)>& log);

}  // namespace wave_tool
