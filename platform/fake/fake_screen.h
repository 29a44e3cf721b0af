#pragma once
// A screen for tests: scripted monitors and frames that are either replayed
// from images or drawn from a function of the keys sent so far.
//
// The fake's screen images stand for the whole virtual desktop (their pixel
// (0, 0) is the top-left corner of monitor entry 0). A grab cuts the region
// out of the current screen image with the same rules as the real grabber:
// the frame has the region's size, parts outside the screen are black, a
// region wholly outside or without area is an error.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/clock.h"
#include "platform/capture.h"
#include "platform/fake/fake_keys.h"

namespace platform::fake {

// What a drawing function is told about the grab it draws for.
struct FrameContext {
    Region region;               // the region being grabbed
    double time = 0.0;           // the clock's now()
    int grab_index = 0;          // 0 for the first grab of this screen
    std::vector<KeyEvent> keys;  // events of the attached key sink so far
};

// Returns the whole screen image (CV_8UC3) for one grab.
using DrawFn = std::function<cv::Mat(const FrameContext&)>;

// Thread-safe. Grabbers from open() refer to the screen, which must outlive them.
class FakeScreen {
public:
    explicit FakeScreen(core::Clock& clock, const FakeKeySink* keys = nullptr);

    // The monitors (entries 1..n); entry 0 becomes the rectangle around them.
    // Default: one primary 1920×1080 monitor at (0, 0).
    void set_monitors(std::vector<Monitor> monitors);
    // Each grab takes the next image; the last one stays.
    void replay(std::vector<cv::Mat> screens);
    // Each grab draws its screen image.
    void draw(DrawFn fn);
    // While set, open(), monitors() or grab() fail with this message.
    void set_open_failure(std::optional<std::string> message);
    void set_monitor_failure(std::optional<std::string> message);
    void set_grab_failure(std::optional<std::string> message);

    core::Result<std::unique_ptr<ScreenGrabber>> open();
    GrabberFactory factory();

    // Every region grabbed so far, successful or not, in order.
    std::vector<Region> grabbed() const;
    int opened() const;

    // What the grabbers call.
    core::Result<std::vector<Monitor>> monitor_list();
    core::Result<cv::Mat> grab(const Region& region);

private:
    core::Clock& clock_;
    const FakeKeySink* keys_;
    mutable std::mutex m_;
    std::vector<Monitor> monitors_;
    std::vector<cv::Mat> screens_;
    DrawFn draw_;
    std::optional<std::string> open_failure_, monitor_failure_, grab_failure_;
    std::vector<Region> grabbed_;
    int opened_ = 0;
    int grabs_ = 0;
};

// Cuts region out of a screen image whose pixel (0, 0) lies at origin, with
// the real grabber's rules (black outside, errors for empty or outside).
core::Result<cv::Mat> crop_screen(const cv::Mat& screen, int origin_left, int origin_top, const Region& region);

}  // namespace platform::fake
