#include "platform/fake/fake_screen.h"

#include <algorithm>
#include <cstdint>

namespace platform::fake {
namespace {

class FakeGrabber final : public ScreenGrabber {
public:
    explicit FakeGrabber(FakeScreen& s) : s_(s) {}
    core::Result<std::vector<Monitor>> monitors() override { return s_.monitor_list(); }
    core::Result<cv::Mat> grab(const Region& r) override { return s_.grab(r); }
    using ScreenGrabber::grab;

private:
    FakeScreen& s_;
};

std::string rect_text(const Region& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at (" + std::to_string(r.left) + "," +
           std::to_string(r.top) + ")";
}

}  // namespace

core::Result<cv::Mat> crop_screen(const cv::Mat& screen, int origin_left, int origin_top, const Region& r) {
    if (r.width <= 0 || r.height <= 0) return core::fail("cannot capture " + rect_text(r) + ": the region has no area");
    if (r.width > MAX_CAPTURE_SIDE || r.height > MAX_CAPTURE_SIDE)
        return core::fail("cannot capture " + rect_text(r) + ": the region is larger than any screen");
    if (screen.type() != CV_8UC3) return core::fail("cannot capture " + rect_text(r) + ": the screen image is not 8-bit BGR");
    const std::int64_t sx0 = origin_left, sy0 = origin_top;
    const std::int64_t x0 = std::max<std::int64_t>(r.left, sx0);
    const std::int64_t y0 = std::max<std::int64_t>(r.top, sy0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.left) + r.width, sx0 + screen.cols);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.top) + r.height, sy0 + screen.rows);
    if (x0 >= x1 || y0 >= y1)
        return core::fail("cannot capture " + rect_text(r) + ": the region lies outside the screen (" +
                          std::to_string(screen.cols) + "x" + std::to_string(screen.rows) + ")");
    cv::Mat frame = cv::Mat::zeros(r.height, r.width, CV_8UC3);
    const cv::Rect src(int(x0 - sx0), int(y0 - sy0), int(x1 - x0), int(y1 - y0));
    const cv::Rect dst(int(x0 - r.left), int(y0 - r.top), src.width, src.height);
    screen(src).copyTo(frame(dst));
    return frame;
}

FakeScreen::FakeScreen(core::Clock& clock, const FakeKeySink* keys)
    : clock_(clock), keys_(keys), monitors_{Monitor{0, 0, 1920, 1080, true}} {}

void FakeScreen::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(m_);
    monitors_ = std::move(monitors);
}

void FakeScreen::replay(std::vector<cv::Mat> screens) {
    std::lock_guard lock(m_);
    screens_ = std::move(screens);
    draw_ = nullptr;
    grabs_ = 0;
}

void FakeScreen::draw(DrawFn fn) {
    std::lock_guard lock(m_);
    draw_ = std::move(fn);
    screens_.clear();
    grabs_ = 0;
}

void FakeScreen::set_open_failure(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    open_failure_ = std::move(message);
}
void FakeScreen::set_monitor_failure(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    monitor_failure_ = std::move(message);
}
void FakeScreen::set_grab_failure(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    grab_failure_ = std::move(message);
}

core::Result<std::unique_ptr<ScreenGrabber>> FakeScreen::open() {
    std::lock_guard lock(m_);
    if (open_failure_) return core::fail(*open_failure_);
    ++opened_;
    return std::unique_ptr<ScreenGrabber>(std::make_unique<FakeGrabber>(*this));
}

GrabberFactory FakeScreen::factory() {
    return [this] { return open(); };
}

std::vector<Region> FakeScreen::grabbed() const {
    std::lock_guard lock(m_);
    return grabbed_;
}

int FakeScreen::opened() const {
    std::lock_guard lock(m_);
    return opened_;
}

core::Result<std::vector<Monitor>> FakeScreen::monitor_list() {
    std::lock_guard lock(m_);
    if (monitor_failure_) return core::fail(*monitor_failure_);
    std::vector<Monitor> out;
    if (monitors_.empty()) return out;
    Monitor all = monitors_[0];
    int x1 = all.left + all.width, y1 = all.top + all.height;
    for (const auto& m : monitors_) {
        all.left = std::min(all.left, m.left);
        all.top = std::min(all.top, m.top);
        x1 = std::max(x1, m.left + m.width);
        y1 = std::max(y1, m.top + m.height);
    }
    all.width = x1 - all.left;
    all.height = y1 - all.top;
    all.is_primary = false;
    out.push_back(all);
    out.insert(out.end(), monitors_.begin(), monitors_.end());
    return out;
}

core::Result<cv::Mat> FakeScreen::grab(const Region& region) {
    auto mons = monitor_list();
    int ox = 0, oy = 0;
    if (mons && !mons.value().empty()) {
        ox = mons.value()[0].left;
        oy = mons.value()[0].top;
    }
    // The drawing function runs outside the lock, so it may use the key
    // sink or the clock freely.
    DrawFn fn;
    cv::Mat screen;
    int index = 0;
    {
        std::lock_guard lock(m_);
        grabbed_.push_back(region);
        if (grab_failure_) return core::fail(*grab_failure_);
        index = grabs_++;
        if (draw_) {
            fn = draw_;
        } else if (!screens_.empty()) {
            screen = screens_[std::min<std::size_t>(static_cast<std::size_t>(index), screens_.size() - 1)];
        } else {
            return core::fail("cannot capture: the fake screen has no image");
        }
    }
    if (fn) {
        FrameContext ctx{region, clock_.now(), index, keys_ ? keys_->events() : std::vector<KeyEvent>{}};
        screen = fn(ctx);
    }
    return crop_screen(screen, ox, oy, region);
}

}  // namespace platform::fake
