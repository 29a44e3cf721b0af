// The tab's recognition checks: the detection test on the live screen, the
// accuracy check against the simulator's row, and the evaluation windows of
// the advanced dialog.

#include <numeric>

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "core/image_file.h"
#include "detection/detect.h"
#include "evaluation/labeler.h"
#include "evaluation/simulator.h"
#include "recognition/template_store.h"
#include "wave_engine/engine.h"
#include "wave_tool/vesk_tool.h"

namespace wave_tool {

namespace {

// The picture of a detection test: each box in green with its letter (or "?")
// 4 px above it, never closer than 12 px to the top edge.
cv::Mat debug_picture(const cv::Mat& frame, const detection::ReadResult& read) {
    cv::Mat out = frame.clone();
    const cv::Scalar green(0, 255, 0);
    for (std::size_t i = 0; i < read.boxes.size(); ++i) {
        const auto& b = read.boxes[i];
        cv::rectangle(out, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), green, 2);
        std::string ch = "?";
        if (i < read.letters.size() && read.letters[i] && !read.letters[i]->empty()) ch = *read.letters[i];
        cv::putText(out, ch, cv::Point(b.x, std::max(12, b.y - 4)), cv::FONT_HERSHEY_SIMPLEX, 0.6, green, 2);
    }
    return out;
}

}  // namespace

void VeskTool::test_detect() {
    if (!_collect()) return;
    Region region;
    try {
        region = _capture_region();
    } catch (const std::exception& e) {
        log(std::string("ทดสอบตรวจจับไม่ได้: ") + e.what());
        return;
    }
    auto grabber = env_.grabber();
    if (!grabber) {
        log("จับภาพหน้าจอไม่ได้: " + grabber.error());
        return;
    }
    auto shot = grabber.value()->grab(region);
    grabber.value().reset();
    if (!shot) {
        log("จับภาพหน้าจอไม่ได้ (" + region_size_at(region) + "): " + shot.error());
        return;
    }
    const cv::Mat& frame = shot.value();
    int val_min = static_cast<int>(s().get_int("val_min", 150));
    int sat_max = static_cast<int>(s().get_int("sat_max", 90));
    detection::ReadResult read;
    try {
        read = detection::detect_sequence(frame, val_min, sat_max);
    } catch (const std::exception& e) {
        log(std::string("อ่านแถวไม่ได้: ") + e.what());
        return;
    }

    auto written = core::write_image(base_dir_ / "debug_frame.png", debug_picture(frame, read));
    if (!written) log("บันทึก debug_frame.png ไม่ได้: " + written.error());
    const std::string see = written ? "   (ดู debug_frame.png)" : "   (บันทึก debug_frame.png ไม่ได้)";

    if (read.letters.empty()) {
        log(std::string("ไม่พบตัวอักษร — ") + (written ? "เปิด debug_frame.png ดู, " : "") +
            "ลองลด val_min หรือเลือกพื้นที่ใหม่ให้ตรงแถว");
        return;
    }
    std::string shown;
    evaluation::ReadLetters letters;
    for (const auto& l : read.letters) {
        if (!shown.empty()) shown += " ";
        shown += (l && !l->empty()) ? *l : "?";
        letters.push_back(l);
    }
    log("อ่านได้: " + shown + see);
    _check_accuracy(letters);
}

void VeskTool::_check_accuracy(const evaluation::ReadLetters& letters) {
    auto res = evaluation::record(letters);
    if (!res.matched) return;
    if (*res.matched) {
        log("✓ ตรงกับเฉลย");
        return;
    }
    for (const auto& d : res.detail) {
        if (d.ok) continue;
        log("✗ ตำแหน่ง " + d.pos_text(1) + ": ควรเป็น " + d.expected + " แต่อ่านได้ " + d.got);
    }
}

void VeskTool::show_stats() {
    log("─── สถิติความแม่น ───");
    log(evaluation::summary_text());
}

void VeskTool::reset_stats() {
    evaluation::reset_stats();
    recognition::clear_templates();
    log("ล้างสถิติและตัวอักษรที่เรียนรู้ไว้แล้ว");
}

void VeskTool::open_labeler() {
    std::string top = tk::unique_path(root_, "vesk_label");
    tk::call({"toplevel", top});
    evaluation::Labeler::open(top);
    log("เปิดตัวสอนจากรูปที่เฟล — แก้คำตอบแล้วกดเรียนรู้");
}

bool VeskTool::bench_open() const {
    return !_bench_win.empty() && tk::window_exists(_bench_win);
}

void VeskTool::toggle_benchmark() {
    if (bench_open()) {
        _close_benchmark();
        return;
    }
    if (!env_.bench_ok()) {
        show_box(BoxKind::error, "ผิดพลาด", "Benchmark ต้องมี การจับภาพจอ X11/OpenCV/Tesseract OCR");
        return;
    }
    if (running_.load()) {
        stop();
        log("หยุด auto-press ก่อน (Benchmark ไม่ต้องใช้ F5)");
    }
    // A simulator of an earlier benchmark whose window went by its own Escape.
    _bench_sim.reset();
    std::string top = tk::unique_path(root_, "vesk_bench");
    tk::call({"toplevel", top});
    tk::call({"wm", "title", top, "Benchmark"});
    tk::call({"wm", "attributes", top, "-topmost", 1});
    tk::call({"wm", "geometry", top, "+120+120"});
    _bench_win = top;
    _bench_sim = env_.make_simulator(top);
    tk::call({"wm", "protocol", top, "WM_DELETE_WINDOW",
              tk::create_command(
                  [this](const std::vector<tk::Obj>&) {
                      _close_benchmark();
                      return tk::Obj();
                  },
                  top, "vesk_bench_close")});
    if (!bench_btn_.empty() && tk::window_exists(bench_btn_))
        tk::call({bench_btn_, "configure", "-text", "ปิด Benchmark"});
    log("เปิด Benchmark ในตัว — สุ่มตัวอักษร อ่าน เทียบเฉลย เก็บสถิติ");
    _bench_poll();
}

void VeskTool::_close_benchmark() {
    if (_bench_sim) _bench_sim->end_bench();
    if (!_bench_win.empty() && tk::window_exists(_bench_win)) tk::call({"destroy", _bench_win});
    _bench_sim.reset();
    _bench_win.clear();
    if (!bench_btn_.empty() && tk::window_exists(bench_btn_))
        tk::call({bench_btn_, "configure", "-text", "เปิด Benchmark ในตัว"});
    log("ปิด Benchmark");
}

void VeskTool::_bench_poll() {
    if (!bench_open()) return;
    auto st = evaluation::load_stats();
    auto count = [](const core::Json& v) -> long long {
        if (v.is_number_integer()) return v.get<long long>();
        if (v.is_number()) return static_cast<long long>(v.get<double>());
        return 0;
    };
    long long reads = count(st.value("reads", core::Json(0)));
    long long bad = count(st.value("length_mismatch", core::Json(0)));
    long long wrong = 0;
    auto conf = st.find("confusions");
    if (conf != st.end() && conf->is_object())
        for (const auto& [k, v] : conf->items()) wrong += count(v);
    tk::call({w_.status_lbl, "configure", "-text",
              "Benchmark: อ่าน " + std::to_string(reads) + " | นับพลาด " + std::to_string(bad) + " | ตัวผิด " +
                  std::to_string(wrong),
              "-foreground", shell::color("accent")});
    bench_timer_.start(2000, [this] { _bench_poll(); });
}

}  // namespace wave_tool
