#pragma once
// The images that every finder and reader of one frame works on, made once
// per frame: the frame in HSV with its value and saturation planes, the
// glyph-ink mask and the grey image. The count, the read and each finder of
// the cascade take them from here instead of converting the frame again.
// Prepared again for the next frame, a context keeps its buffers: frames of
// one size (a run's captures) cost no allocation.

#include <opencv2/core.hpp>

namespace detection {

class FrameContext {
public:
    FrameContext() = default;
    explicit FrameContext(const cv::Mat& frame_bgr) { prepare(frame_bgr); }

    // Makes every image of frame_bgr (8-bit, three channels, BGR). The frame
    // is held, not copied: it must stay unchanged while the context is used.
    void prepare(const cv::Mat& frame_bgr);

    const cv::Mat& bgr() const { return bgr_; }
    const cv::Mat& hsv() const { return hsv_; }
    const cv::Mat& v() const { return v_; }
    const cv::Mat& s() const { return s_; }
    // 255 at every glyph-ink pixel, closed once with a 3x3 square.
    const cv::Mat& white() const { return white_; }
    const cv::Mat& gray() const { return gray_; }

    // Working buffers of the finders, kept with the context so that the next
    // frame reuses them; their contents mean nothing between calls.
    cv::Mat& scratch(int i) const { return scratch_[i]; }
    static constexpr int SCRATCH = 3;

    // Lets go of the frame (the images stay allocated for the next one).
    void forget_frame() { bgr_.release(); }

private:
    cv::Mat bgr_, hsv_, v_, s_, ink_, white_, gray_;
    mutable cv::Mat scratch_[SCRATCH];
};

// The context of the entry points that take a plain frame: each thread keeps
// one and prepares it again for every frame, so that a thread's frames of one
// size cost no allocation (a 1080p frame's images are some 20 MB, which the
// system would otherwise hand out afresh, page by page, on every call). The
// frame is let go when the reader is done with it. A reader called while its
// thread's context is in use gets a context of its own.
class ThreadFrame {
public:
    explicit ThreadFrame(const cv::Mat& frame_bgr);
    ~ThreadFrame();
    ThreadFrame(const ThreadFrame&) = delete;
    ThreadFrame& operator=(const ThreadFrame&) = delete;
    const FrameContext& ctx() const { return *ctx_; }

private:
    FrameContext* ctx_ = nullptr;
    FrameContext own_;
    bool shared_ = false;
};

}  // namespace detection
