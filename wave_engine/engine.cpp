#include "wave_engine/engine.h"

#include <mutex>

#include <opencv2/imgproc.hpp>

#include "detection/detect.h"

namespace wave_engine {

namespace {

class DefaultRowDetector final : public RowDetector {
public:
    detection::ReadResult detect_letters_scoped(const cv::Mat& frame_bgr, int val_min, int sat_max, bool do_ocr,
                                                bool fast) override {
        return detection::detect_letters_scoped(frame_bgr, val_min, sat_max, do_ocr, fast);
    }
    std::optional<detection::Box> locate_row_bbox(const cv::Mat& frame_bgr, int val_min, int sat_max) override {
        // The capture is narrowed only onto a row of tiles: the rectangle
        // must hold a row on plates, not a line of light letters (a title
        // that shows ahead of the row as both fade in).
        auto bb = detection::locate_row_bbox(frame_bgr, val_min, sat_max);
        if (!bb) return bb;
        cv::Mat part = detection::crop(frame_bgr, *bb);
        if (part.empty()) return std::nullopt;
        part = part.clone();
        auto row = detection::detect_letters_scoped(part, val_min, sat_max, false, false).boxes;
        if (!detection::plated_row(part, row)) return std::nullopt;
        return bb;
    }
    std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, const std::vector<std::string>& letters,
                                        int val_min, int sat_max) override {
        return detection::learn_from_frame(frame_bgr, letters, val_min, sat_max);
    }
};

}  // namespace

std::vector<detection::Letter> RowDetector::ocr_boxes(const cv::Mat& frame_bgr, const detection::Row& boxes) {
    if (boxes.empty()) return {};
    cv::Mat gray;
    cv::cvtColor(frame_bgr, gray, cv::COLOR_BGR2GRAY);
    return detection::default_recogniser().ocr_all(gray, boxes);
}

bool RowDetector::plated_row(const cv::Mat& frame_bgr, const detection::Row& boxes) {
    return detection::plated_row(frame_bgr, boxes);
}

RowDetector& default_row_detector() {
    static DefaultRowDetector d;
    return d;
}

RoundRecorder default_round_recorder() {
    return [](bool passed) { return evaluation::record_round(passed); };
}

core::Result<EngineDeps> system_deps() {
    static std::mutex m;
    static std::unique_ptr<platform::KeySink> keys;
    static core::Random random;
    std::lock_guard lock(m);
    if (!keys) {
        auto opened = platform::open_key_injector();
        if (!opened) return core::fail(opened.error());
        keys = std::move(opened).value();
    }
    EngineDeps d;
    d.clock = &core::steady_clock();
    d.open_grabber = platform::screen_grabber_factory();
    d.keys = keys.get();
    d.layout = &platform::system_layout_switcher();
    d.detector = &default_row_detector();
    d.random = &random;
    d.record_round = default_round_recorder();
    return d;
}

}  // namespace wave_engine
