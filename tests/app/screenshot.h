#pragma once
// Saves what the test's display shows, for a person to look at.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace apptest {

inline bool save_screenshot(const std::string& path, int x = 0, int y = 0, int w = 0, int h = 0) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    Window root = DefaultRootWindow(d);
    if (w <= 0)
        w = DisplayWidth(d, DefaultScreen(d));
    if (h <= 0)
        h = DisplayHeight(d, DefaultScreen(d));
    XImage* img =
        XGetImage(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    bool ok = false;
    if (img) {
        cv::Mat bgr(h, w, CV_8UC3);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                unsigned long p = XGetPixel(img, c, r);
                bgr.at<cv::Vec3b>(r, c) = cv::Vec3b(p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff);
            }
        ok = cv::imwrite(path, bgr);
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return ok;
}

}  // namespace apptest

namespace apptest {

// Sees the requests that windows send to the window manager for their state
// (the test display has no window manager to carry them out): each
// _NET_WM_STATE message as (action, property name), action 1 add, 0 remove.
class WmStateWatcher {
  public:
    WmStateWatcher() : d_(XOpenDisplay(nullptr)) {
        if (d_) {
            XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
            XSync(d_, False);
        }
    }
    ~WmStateWatcher() {
        if (d_)
            XCloseDisplay(d_);
    }
    std::vector<std::pair<long, std::string>> take() {
        std::vector<std::pair<long, std::string>> out;
        if (!d_)
            return out;
        XSync(d_, False);
        Atom state = XInternAtom(d_, "_NET_WM_STATE", False);
        while (XPending(d_)) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type != ClientMessage || ev.xclient.message_type != state)
                continue;
            char* name = XGetAtomName(d_, static_cast<Atom>(ev.xclient.data.l[1]));
            out.emplace_back(ev.xclient.data.l[0], name ? name : "");
            if (name)
                XFree(name);
        }
        return out;
    }

  private:
    Display* d_;
};

}  // namespace apptest
