#pragma once
// Screen capture: the pixels of a screen rectangle as an 8-bit BGR frame, and
// the monitor list.
//
// A run opens one grabber and keeps it for all its captures; opening costs a
// connection to the display and a shared-memory buffer, a capture does not.
// A grabber is used by one thread at a time (it keeps no callbacks); threads
// that capture at the same time open a grabber each.
//
// What a capture gives:
// - a frame of exactly region.height rows × region.width columns, CV_8UC3,
//   channels in B, G, R order (the screen's fourth channel is dropped);
// - a rectangle that lies partly outside the screen gives that same size:
//   pixels outside the screen are black (0, 0, 0), the rest are the screen's;
// - a rectangle wholly outside the screen, of zero or negative width or
//   height, or wider or taller than MAX_CAPTURE_SIDE, is an error.

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "core/result.h"
#include "platform/region.h"

namespace platform {

// No screen is larger than this on either side; a larger region is a mistake
// of the caller, not a reason to allocate gigabytes of black.
inline constexpr int MAX_CAPTURE_SIDE = 32768;

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // Entry 0 is the whole virtual desktop, then one entry per monitor.
    virtual core::Result<std::vector<Monitor>> monitors() = 0;

    // The pixels of region as described above. The frame owns its pixels: it
    // stays valid after the next capture.
    virtual core::Result<cv::Mat> grab(const Region& region) = 0;

    core::Result<cv::Mat> grab(const Monitor& monitor) { return grab(monitor.region()); }
};

// How the X11 grabber reads the screen. Auto uses shared memory when the
// display offers it and falls back to plain image requests otherwise (a
// remote display, a server without the extension).
enum class CaptureMethod { Auto, SharedMemory, PlainRequest };

// Opens a grabber on the display named by $DISPLAY. SharedMemory fails when
// shared memory cannot be used; Auto never fails for that reason.
core::Result<std::unique_ptr<ScreenGrabber>> open_screen_grabber(CaptureMethod method = CaptureMethod::Auto);

// The method a grabber from open_screen_grabber() actually uses (for the
// benchmark and tests); a grabber of another kind answers Auto.
CaptureMethod capture_method(const ScreenGrabber& grabber);

// Opens a grabber: what callers that open one per run or per call receive, so
// tests can hand them a fake screen.
using GrabberFactory = std::function<core::Result<std::unique_ptr<ScreenGrabber>>()>;

// The factory for the real screen.
GrabberFactory screen_grabber_factory();

}  // namespace platform
