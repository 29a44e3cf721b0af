#include "platform/capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <opencv2/imgproc.hpp>

#include "platform/monitors.h"
#include "platform/x11/x11_util.h"

namespace platform {
namespace x11 {

struct ImageDeleter {
    void operator()(XImage* img) const {
        if (img) XDestroyImage(img);
    }
};
using ImageHandle = std::unique_ptr<XImage, ImageDeleter>;

std::string rect_text(const Region& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at (" + std::to_string(r.left) + "," +
           std::to_string(r.top) + ")";
}

// The monitor list of a connection (shared with list_monitors()).
core::Result<std::vector<Monitor>> read_monitors(Display* d) {
    Window root = DefaultRootWindow(d);
    const int sw = DisplayWidth(d, DefaultScreen(d));
    const int sh = DisplayHeight(d, DefaultScreen(d));
    std::vector<Monitor> list;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool randr = XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 5));
    if (randr) {
        ErrorTrap trap(d);
        int n = 0;
        XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n);
        if (auto r = trap.check("cannot read the monitor list"); !r) {
            if (mons) XRRFreeMonitors(mons);
            return core::fail(r.error());
        }
        for (int i = 0; i < n; ++i)
            list.push_back(Monitor{mons[i].x, mons[i].y, mons[i].width, mons[i].height, mons[i].primary != 0});
        if (mons) XRRFreeMonitors(mons);
    }
    if (list.empty()) list.push_back(Monitor{0, 0, sw, sh, true});
    return detail::finish_monitor_list(std::move(list));
}

namespace {

// A System V shared-memory segment attached both here and in the server.
// Marked for removal as soon as both sides are attached, so it never outlives
// the process even when the process dies.
class ShmSegment {
public:
    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() { reset(); }

    core::Result<void> create(Display* d, std::size_t bytes) {
        reset();
        int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return core::fail("cannot create a shared-memory segment");
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return core::fail("cannot attach a shared-memory segment");
        }
        info_.shmid = id;
        info_.shmaddr = static_cast<char*>(addr);
        info_.readOnly = False;
        ErrorTrap trap(d);
        XShmAttach(d, &info_);
        auto r = trap.check("the X server cannot attach shared memory");
        shmctl(id, IPC_RMID, nullptr);
        if (!r) {
            shmdt(info_.shmaddr);
            info_ = {};
            return r;
        }
        d_ = d;
        bytes_ = bytes;
        return {};
    }

    void reset() {
        if (d_) {
            XShmDetach(d_, &info_);
            XSync(d_, False);
            shmdt(info_.shmaddr);
        }
        d_ = nullptr;
        info_ = {};
        bytes_ = 0;
    }

    std::size_t bytes() const { return bytes_; }
    XShmSegmentInfo* info() { return &info_; }

private:
    Display* d_ = nullptr;
    XShmSegmentInfo info_{};
    std::size_t bytes_ = 0;
};

// An XImage header over the shared segment: XDestroyImage must not free the
// segment's memory, so the data pointer is cleared first.
struct ShmImageDeleter {
    void operator()(XImage* img) const {
        if (!img) return;
        img->data = nullptr;
        XDestroyImage(img);
    }
};
using ShmImageHandle = std::unique_ptr<XImage, ShmImageDeleter>;

int mask_shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Converts a 32-bit ZPixmap image into dst (CV_8UC3, same size).
core::Result<void> to_bgr(const XImage& img, cv::Mat dst) {
    if (img.bits_per_pixel != 32)
        return core::fail("unsupported screen format: " + std::to_string(img.bits_per_pixel) + " bits per pixel");
    const bool common = img.red_mask == 0xff0000 && img.green_mask == 0xff00 && img.blue_mask == 0xff;
    if (common && img.byte_order == LSBFirst) {
        // Bytes in memory are B, G, R, X: a plain channel drop.
        cv::Mat src(img.height, img.width, CV_8UC4, img.data, static_cast<std::size_t>(img.bytes_per_line));
        cv::cvtColor(src, dst, cv::COLOR_BGRA2BGR);
        return {};
    }
    const int rs = mask_shift(img.red_mask), gs = mask_shift(img.green_mask), bs = mask_shift(img.blue_mask);
    if ((img.red_mask >> rs) != 0xff || (img.green_mask >> gs) != 0xff || (img.blue_mask >> bs) != 0xff)
        return core::fail("unsupported screen format: colour channels are not 8 bits");
    for (int y = 0; y < img.height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(img.data) + static_cast<std::ptrdiff_t>(y) * img.bytes_per_line;
        auto* out = dst.ptr<unsigned char>(y);
        for (int x = 0; x < img.width; ++x) {
            const unsigned char* p = row + 4 * x;
            std::uint32_t v = img.byte_order == LSBFirst
                                  ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                     std::uint32_t(p[3]) << 24)
                                  : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
                                     std::uint32_t(p[0]) << 24);
            out[3 * x + 0] = static_cast<unsigned char>(v >> bs);
            out[3 * x + 1] = static_cast<unsigned char>(v >> gs);
            out[3 * x + 2] = static_cast<unsigned char>(v >> rs);
        }
    }
    return {};
}

class X11Grabber final : public ScreenGrabber {
public:
    X11Grabber(DisplayHandle d, bool shm) : d_(std::move(d)), shm_(shm) {
        Display* dp = d_.get();
        root_ = DefaultRootWindow(dp);
        int eb = 0, erb = 0;
        randr_ = XRRQueryExtension(dp, &eb, &erb);
        if (randr_) {
            randr_event_base_ = eb;
            // Screen-size changes arrive as events, so the bounds stay right
            // without a round trip per capture.
            XRRSelectInput(dp, root_, RRScreenChangeNotifyMask);
            XSync(dp, False);
        }
    }

    ~X11Grabber() override {
        shm_image_.reset();
        segment_.reset();
    }

    bool uses_shm() const { return shm_; }
    void disable_shm() { shm_ = false; }

    core::Result<void> prepare_shm() {
        // A first segment the size of the screen serves the common cases.
        Display* dp = d_.get();
        std::size_t bytes =
            static_cast<std::size_t>(DisplayWidth(dp, DefaultScreen(dp))) * DisplayHeight(dp, DefaultScreen(dp)) * 4;
        return segment_.create(dp, bytes);
    }

    core::Result<std::vector<Monitor>> monitors() override { return read_monitors(d_.get()); }

    core::Result<cv::Mat> grab(const Region& r) override {
        Display* dp = d_.get();
        if (display_lost(dp)) return core::fail("cannot capture the screen: the connection to the X server was lost");
        if (r.width <= 0 || r.height <= 0)
            return core::fail("cannot capture " + rect_text(r) + ": the region has no area");
        if (r.width > MAX_CAPTURE_SIDE || r.height > MAX_CAPTURE_SIDE)
            return core::fail("cannot capture " + rect_text(r) + ": the region is larger than any screen");
        drain_events();
        const int sw = DisplayWidth(dp, DefaultScreen(dp));
        const int sh = DisplayHeight(dp, DefaultScreen(dp));
        // 64-bit sums: a region near INT_MAX must not wrap round.
        const std::int64_t x0 = std::max<std::int64_t>(r.left, 0);
        const std::int64_t y0 = std::max<std::int64_t>(r.top, 0);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.left) + r.width, sw);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.top) + r.height, sh);
        if (x0 >= x1 || y0 >= y1)
            return core::fail("cannot capture " + rect_text(r) + ": the region lies outside the screen (" +
                              std::to_string(sw) + "x" + std::to_string(sh) + ")");
        const int cx = int(x0), cy = int(y0), cw = int(x1 - x0), ch = int(y1 - y0);
        const bool whole = cw == r.width && ch == r.height;
        cv::Mat frame = whole ? cv::Mat(r.height, r.width, CV_8UC3) : cv::Mat::zeros(r.height, r.width, CV_8UC3);
        cv::Mat inside = frame(cv::Rect(cx - r.left, cy - r.top, cw, ch));
        auto res = shm_ ? grab_shm(cx, cy, cw, ch, inside) : grab_plain(cx, cy, cw, ch, inside);
        if (!res) return core::fail(res.error());
        return frame;
    }

private:
    void drain_events() {
        Display* dp = d_.get();
        while (XPending(dp) > 0) {
            XEvent ev;
            XNextEvent(dp, &ev);
            if (randr_ && ev.type == randr_event_base_ + RRScreenChangeNotify) XRRUpdateConfiguration(&ev);
        }
    }

    core::Result<void> grab_plain(int x, int y, int w, int h, cv::Mat dst) {
        Display* dp = d_.get();
        // Every earlier request of this connection was waited for already,
        // and this one has a reply: no extra round trips.
        ErrorTrap trap(dp, false);
        ImageHandle img(XGetImage(dp, root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                                  ZPixmap));
        if (auto r = trap.check_no_sync("cannot read the screen"); !r) return r;
        if (!img) return core::fail("cannot read the screen: the X server sent no image");
        return to_bgr(*img, dst);
    }

    core::Result<void> grab_shm(int x, int y, int w, int h, cv::Mat dst) {
        Display* dp = d_.get();
        if (!shm_image_ || shm_image_->width != w || shm_image_->height != h) {
            shm_image_.reset();
            const int scr = DefaultScreen(dp);
            ShmImageHandle img(XShmCreateImage(dp, DefaultVisual(dp, scr), static_cast<unsigned>(DefaultDepth(dp, scr)),
                                               ZPixmap, nullptr, segment_.info(), static_cast<unsigned>(w),
                                               static_cast<unsigned>(h)));
            if (!img) return core::fail("cannot create a shared-memory image");
            const std::size_t need = static_cast<std::size_t>(img->bytes_per_line) * img->height;
            if (need > segment_.bytes()) {
                // A larger area than any before: a larger segment, reused from now on.
                img->data = nullptr;
                img.reset();
                if (auto r = segment_.create(dp, need); !r) return r;
                img.reset(XShmCreateImage(dp, DefaultVisual(dp, scr), static_cast<unsigned>(DefaultDepth(dp, scr)),
                                          ZPixmap, nullptr, segment_.info(), static_cast<unsigned>(w),
                                          static_cast<unsigned>(h)));
                if (!img) return core::fail("cannot create a shared-memory image");
            }
            img->data = segment_.info()->shmaddr;
            shm_image_ = std::move(img);
        }
        ErrorTrap trap(dp, false);
        Bool ok = XShmGetImage(dp, root_, shm_image_.get(), x, y, AllPlanes);
        if (auto r = trap.check_no_sync("cannot read the screen through shared memory"); !r) return r;
        if (!ok) return core::fail("cannot read the screen through shared memory");
        return to_bgr(*shm_image_, dst);
    }

    DisplayHandle d_;
    Window root_ = 0;
    bool shm_ = false;
    bool randr_ = false;
    int randr_event_base_ = 0;
    ShmSegment segment_;
    ShmImageHandle shm_image_;
};

}  // namespace
}  // namespace x11

core::Result<std::unique_ptr<ScreenGrabber>> open_screen_grabber(CaptureMethod method) {
    auto d = x11::open_display();
    if (!d) return core::fail("cannot open the screen grabber: " + d.error());
    Display* dp = d.value().get();
    bool shm_possible = XShmQueryExtension(dp) == True;
    if (method == CaptureMethod::SharedMemory && !shm_possible)
        return core::fail("cannot open the screen grabber: the X server has no shared-memory extension");
    const bool want_shm = method != CaptureMethod::PlainRequest && shm_possible;
    auto g = std::make_unique<x11::X11Grabber>(std::move(d).value(), want_shm);
    if (want_shm) {
        if (auto r = g->prepare_shm(); !r) {
            if (method == CaptureMethod::SharedMemory) return core::fail("cannot open the screen grabber: " + r.error());
            // A remote display cannot share our memory: plain requests still work.
            g->disable_shm();
        }
    }
    return std::unique_ptr<ScreenGrabber>(std::move(g));
}

CaptureMethod capture_method(const ScreenGrabber& grabber) {
    if (auto* g = dynamic_cast<const x11::X11Grabber*>(&grabber))
        return g->uses_shm() ? CaptureMethod::SharedMemory : CaptureMethod::PlainRequest;
    return CaptureMethod::Auto;
}

GrabberFactory screen_grabber_factory() {
    return [] { return open_screen_grabber(CaptureMethod::Auto); };
}

core::Result<std::vector<Monitor>> list_monitors() {
    auto d = x11::open_display();
    if (!d) return core::fail("cannot read the monitor list: " + d.error());
    return x11::read_monitors(d.value().get());
}

}  // namespace platform
