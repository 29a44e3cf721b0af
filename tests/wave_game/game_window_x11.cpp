// The test game's window on X11: a plain window that frames are put into, and
// the keyboard state read with XQueryKeymap, which sees every key held on the
// display (also those sent with XTest), as a game that polls its keys does.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/keys.h"
#include "tests/wave_game/game_window.h"

namespace wavegame {

namespace {

class X11Window final : public GameWindow {
  public:
    X11Window(Display* d, Window w, cv::Size size) : d_(d), w_(w), size_(size) {
        gc_ = XCreateGC(d_, w_, 0, nullptr);
        pixels_.resize(static_cast<std::size_t>(size.area()) * 4);
        Visual* vis = DefaultVisual(d_, DefaultScreen(d_));
        image_ = XCreateImage(d_, vis, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()),
                              static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), 32, 0);
        delete_ = XInternAtom(d_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d_, w_, &delete_, 1);
        for (char c = 'a'; c <= 'z'; ++c) {
            auto k = platform::find_key(std::string(1, c));
            codes_[static_cast<std::size_t>(c - 'a')] = k ? k->scan_code + 8 : 0;
        }
    }
    ~X11Window() override {
        if (image_) {
            image_->data = nullptr;  // the pixels are ours
            XDestroyImage(image_);
        }
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }

    core::Result<void> show(const cv::Mat& bgr) override {
        if (bgr.size() != size_ || bgr.type() != CV_8UC3)
            return core::fail("a frame of another size or type");
        if (!image_)
            return core::fail("no image to draw into");
        cv::Mat bgra(size_, CV_8UC4, pixels_.data());
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        XPutImage(d_, w_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(size_.width),
                  static_cast<unsigned>(size_.height));
        XSync(d_, False);
        return {};
    }

    std::bitset<26> letters_down() override {
        char keys[32];
        XQueryKeymap(d_, keys);
        std::bitset<26> out;
        for (std::size_t i = 0; i < 26; ++i) {
            const int kc = codes_[i];
            if (kc > 0 && kc < 256 && (keys[kc / 8] & (1 << (kc % 8))))
                out.set(i);
        }
        return out;
    }

    bool pump() override {
        while (XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == DestroyNotify)
                closed_ = true;
            if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == delete_)
                closed_ = true;
        }
        return !closed_;
    }

  private:
    Display* d_;
    Window w_;
    cv::Size size_;
    GC gc_{};
    XImage* image_ = nullptr;
    std::vector<unsigned char> pixels_;
    Atom delete_{};
    std::array<int, 26> codes_{};
    bool closed_ = false;
};

}  // namespace

core::Result<std::unique_ptr<GameWindow>> open_game_window(const std::string& title, cv::Rect at) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return core::fail("cannot open the display");
    const int screen = DefaultScreen(d);
    if (DefaultDepth(d, screen) != 24) {
        XCloseDisplay(d);
        return core::fail("the test game needs a 24-bit display");
    }
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), at.x, at.y, static_cast<unsigned>(at.width),
                                   static_cast<unsigned>(at.height), 0, BlackPixel(d, screen),
                                   BlackPixel(d, screen));
    XStoreName(d, w, title.c_str());
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PMinSize | PMaxSize;
    hints.x = at.x;
    hints.y = at.y;
    hints.width = hints.min_width = hints.max_width = at.width;
    hints.height = hints.min_height = hints.max_height = at.height;
    XSetWMNormalHints(d, w, &hints);
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(d, w, &wm);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify && ev.xmap.window == w)
            break;
    }
    XMoveWindow(d, w, at.x, at.y);
    XSync(d, False);
    return std::unique_ptr<GameWindow>(std::make_unique<X11Window>(d, w, at.size()));
}

}  // namespace wavegame
