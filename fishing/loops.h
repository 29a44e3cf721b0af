#pragma once
// The bot's two loops: the live loop, which plays the minigame on the screen
// with its own hotkeys (F8 switches it on and off, F9 held ends it), and the
// video test loop, which replays a recorded video through the same decisions
// without pressing keys. Both write their lines to the given stream, one
// message a line; failures are thrown (std::runtime_error and the image
// library's errors) for the caller to report.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/clock.h"
#include "fishing/constants.h"
#include "fishing/reading.h"
#include "platform/capture.h"
#include "platform/hotkeys.h"
#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"
#include "platform/region.h"

namespace fishing {

// The OS services of the live loop; the program passes the real ones, tests
// the fakes.
struct LiveServices {
    platform::GrabberFactory grabber;
    platform::HotkeyHook* hook = nullptr;
    platform::KeySink* keys = nullptr;
    platform::LayoutSwitcher* layout = nullptr;
    core::Clock* clock = nullptr;
    // Where the bot's files lie; the program folder's layout when unset.
    std::optional<DataPaths> paths;
    // Asked once a frame beside F9: true ends the loop as F9 does (a quit
    // signal, say). Unset: only F9 ends it.
    std::function<bool()> should_stop;
};

// The search band of a monitor in desktop coordinates, and where it lies in
// the monitor-sized canvas that the detector analyses.
struct Band {
    int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;  // in monitor pixels
    platform::Region region;                 // on the virtual desktop
};
Band search_band(const platform::Monitor& monitor);

class Detector;

// The press decision of both loops: a letter other than "?", the round watched
// long enough, more than COOLDOWN since the last press, and the predicted
// angle in the press window.
bool should_press(const WheelReading& res, const Detector& det, std::optional<double> pred, double t,
                  double last_press);

// One key tap: down, KEY_HOLD seconds, up; "?" is shift and "/".
void press_key(platform::KeySink& keys, core::Clock& clock, const std::string& key);

void run_live(bool debug, const LiveServices& services, std::ostream& out);

// Throws std::runtime_error for a video that cannot be opened and for a frame
// whose size differs from the video's.
void run_video(const std::string& path, bool debug, std::ostream& out,
               const std::optional<DataPaths>& paths = std::nullopt);

}  // namespace fishing
