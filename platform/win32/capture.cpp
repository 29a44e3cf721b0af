#include "platform/capture.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <opencv2/imgproc.hpp>

#include "platform/monitors.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

std::string rect_text(const Region& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at (" + std::to_string(r.left) + "," +
           std::to_string(r.top) + ")";
}

BOOL CALLBACK add_monitor(HMONITOR m, HDC, LPRECT, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<Monitor>*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(m, &info)) return TRUE;
    const RECT& r = info.rcMonitor;
    list->push_back(Monitor{r.left, r.top, r.right - r.left, r.bottom - r.top, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

// The monitor list in physical pixels: the monitors in the system's order,
// then entry 0 around them all.
core::Result<std::vector<Monitor>> read_monitors() {
    win32::PhysicalPixels physical;
    std::vector<Monitor> list;
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list)))
        return core::fail(win32::last_error("cannot read the monitor list"));
    if (list.empty()) {
        const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        if (w <= 0 || h <= 0) return core::fail("cannot read the monitor list: the system reports no screen");
        list.push_back(Monitor{0, 0, w, h, true});
    }
    return detail::finish_monitor_list(std::move(list));
}

// The screen's device context, a memory context and a 32-bit top-down DIB
// section selected into it. The section is kept between grabs and only made
// anew for an area larger than any before.
class GdiGrabber final : public ScreenGrabber {
public:
    GdiGrabber() = default;
    GdiGrabber(const GdiGrabber&) = delete;
    GdiGrabber& operator=(const GdiGrabber&) = delete;

    ~GdiGrabber() override {
        release_section();
        if (mem_) DeleteDC(mem_);
        if (screen_) ReleaseDC(nullptr, screen_);
    }

    core::Result<void> open() {
        screen_ = GetDC(nullptr);
        if (!screen_) return core::fail(win32::last_error("cannot open the screen"));
        mem_ = CreateCompatibleDC(screen_);
        if (!mem_) return core::fail(win32::last_error("cannot open the screen"));
        return {};
    }

    core::Result<std::vector<Monitor>> monitors() override { return read_monitors(); }

    core::Result<cv::Mat> grab(const Region& r) override {
        if (r.width <= 0 || r.height <= 0)
            return core::fail("cannot capture " + rect_text(r) + ": the region has no area");
        if (r.width > MAX_CAPTURE_SIDE || r.height > MAX_CAPTURE_SIDE)
            return core::fail("cannot capture " + rect_text(r) + ": the region is larger than any screen");
        win32::PhysicalPixels physical;
        const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        // 64-bit sums: a region near INT_MAX must not wrap round.
        const std::int64_t x0 = std::max<std::int64_t>(r.left, vx);
        const std::int64_t y0 = std::max<std::int64_t>(r.top, vy);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.left) + r.width, std::int64_t(vx) + vw);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.top) + r.height, std::int64_t(vy) + vh);
        if (x0 >= x1 || y0 >= y1)
            return core::fail("cannot capture " + rect_text(r) + ": the region lies outside the screen (" +
                              std::to_string(vw) + "x" + std::to_string(vh) + " at (" + std::to_string(vx) + "," +
                              std::to_string(vy) + "))");
        const int cx = int(x0), cy = int(y0), cw = int(x1 - x0), ch = int(y1 - y0);
        if (auto s = ensure_section(cw, ch); !s) return core::fail(s.error());
        // Layered windows (overlays) are part of what the user sees.
        if (!BitBlt(mem_, 0, 0, cw, ch, screen_, cx, cy, SRCCOPY | CAPTUREBLT))
            return core::fail(win32::last_error("cannot read the screen"));
        GdiFlush();
        const bool whole = cw == r.width && ch == r.height;
        cv::Mat frame = whole ? cv::Mat(r.height, r.width, CV_8UC3) : cv::Mat::zeros(r.height, r.width, CV_8UC3);
        cv::Mat inside = frame(cv::Rect(cx - r.left, cy - r.top, cw, ch));
        // Bytes in memory are B, G, R, X: a plain channel drop.
        cv::Mat src(ch, cw, CV_8UC4, bits_, static_cast<std::size_t>(section_w_) * 4);
        cv::cvtColor(src, inside, cv::COLOR_BGRA2BGR);
        return frame;
    }

private:
    core::Result<void> ensure_section(int w, int h) {
        if (section_ && w <= section_w_ && h <= section_h_) return {};
        release_section();
        const int nw = std::max(w, section_w_), nh = std::max(h, section_h_);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = nw;
        bi.bmiHeader.biHeight = -nh;  // top-down rows
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        section_ = CreateDIBSection(screen_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!section_ || !bits) {
            section_ = nullptr;
            return core::fail(win32::last_error("cannot make a capture buffer of " + std::to_string(nw) + "x" +
                                                std::to_string(nh)));
        }
        old_ = SelectObject(mem_, section_);
        bits_ = bits;
        section_w_ = nw;
        section_h_ = nh;
        return {};
    }

    void release_section() {
        if (!section_) return;
        SelectObject(mem_, old_);
        DeleteObject(section_);
        section_ = nullptr;
        bits_ = nullptr;
    }

    HDC screen_ = nullptr;
    HDC mem_ = nullptr;
    HBITMAP section_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
    int section_w_ = 0;
    int section_h_ = 0;
};

}  // namespace

core::Result<std::unique_ptr<ScreenGrabber>> open_screen_grabber(CaptureMethod) {
    // GDI has one way to read the screen; the method is an X11 matter.
    auto g = std::make_unique<GdiGrabber>();
    if (auto r = g->open(); !r) return core::fail("cannot open the screen grabber: " + r.error());
    return std::unique_ptr<ScreenGrabber>(std::move(g));
}

CaptureMethod capture_method(const ScreenGrabber&) { return CaptureMethod::Auto; }

GrabberFactory screen_grabber_factory() {
    return [] { return open_screen_grabber(CaptureMethod::Auto); };
}

core::Result<std::vector<Monitor>> list_monitors() { return read_monitors(); }

}  // namespace platform
