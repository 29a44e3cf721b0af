// The live loop: grabs the search band of monitor 1 at up to 60 frames a
// second, reads the wheel, presses the centre letter when the predicted fish
// position reaches the zone, and reports the catch checks.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include "core/numeric.h"
#include "fishing/debug_draw.h"
#include "fishing/detector.h"
#include "fishing/image_file.h"
#include "fishing/loop_common.h"
#include "fishing/loops.h"
#include "fishing/predict.h"

namespace fishing {

std::string event_text(const VerifyEvent& ev, bool live);

using detail::format;

namespace {

template <class T>
T value_or_throw(core::Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
    return std::move(r).value();
}

void check(const core::Result<void>& r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
}

// Removes the loop's hotkeys however the loop ends.
class HotkeyRegistration {
public:
    explicit HotkeyRegistration(platform::HotkeyHook& hook) : hook_(hook) {}
    ~HotkeyRegistration() { hook_.remove_all(); }
    HotkeyRegistration(const HotkeyRegistration&) = delete;
    HotkeyRegistration& operator=(const HotkeyRegistration&) = delete;

private:
    platform::HotkeyHook& hook_;
};

// Lines come from the loop and from the hotkey thread; each goes out whole.
class LineOut {
public:
    explicit LineOut(std::ostream& out) : out_(out) {}
    void operator()(const std::string& line) {
        std::lock_guard lock(m_);
        out_ << line << "\n" << std::flush;
    }

private:
    std::ostream& out_;
    std::mutex m_;
};

}  // namespace

bool should_press(const WheelReading& res, const Detector& det, std::optional<double> pred, double t,
                  double last_press) {
    return res.letter && *res.letter != "?" && det.ready_to_press() && t - last_press > COOLDOWN &&
           in_zone(pred, res.zone_angles, det.last_omega);
}

Band search_band(const platform::Monitor& m) {
    Band b;
    b.bx0 = static_cast<int>(core::trunc_int(m.width * SEARCH_X0));
    b.bx1 = static_cast<int>(core::trunc_int(m.width * SEARCH_X1));
    b.by0 = static_cast<int>(core::trunc_int(m.height * SEARCH_Y0));
    b.by1 = static_cast<int>(core::trunc_int(m.height * SEARCH_Y1));
    b.region = {m.left + b.bx0, m.top + b.by0, b.bx1 - b.bx0, b.by1 - b.by0};
    return b;
}

void press_key(platform::KeySink& keys, core::Clock& clock, const std::string& key) {
    if (key == "?") {
        check(keys.key_down("shift"), "key down");
        if (auto r = keys.key_down("/"); !r) {
            (void)keys.key_up("shift");
            check(r, "key down");
        }
        clock.sleep(KEY_HOLD);
        const auto up1 = keys.key_up("/");
        const auto up2 = keys.key_up("shift");
        check(up1, "key up");
        check(up2, "key up");
        return;
    }
    check(keys.key_down(key), "key down");
    clock.sleep(KEY_HOLD);
    check(keys.key_up(key), "key up");
}

void run_live(bool debug, const LiveServices& sv, std::ostream& out_stream) {
    if (!sv.grabber || !sv.hook || !sv.keys || !sv.layout || !sv.clock)
        throw std::invalid_argument("run_live needs every service");
    core::Clock& clock = *sv.clock;
    LineOut out(out_stream);

    auto grabber = value_or_throw(sv.grabber(), "screen capture");
    const auto monitors = value_or_throw(grabber->monitors(), "monitor list");
    if (monitors.size() < 2) throw std::runtime_error("the display reports no monitor");
    const platform::Monitor& mon = monitors[1];
    const int w = mon.width, h = mon.height;
    Detector det(w, h, sv.paths ? *sv.paths : default_paths());
    const Band band = search_band(mon);
    cv::Mat canvas = cv::Mat::zeros(h, w, CV_8UC3);
    cv::Mat band_view = canvas(cv::Rect(band.bx0, band.by0, band.bx1 - band.bx0, band.by1 - band.by0));

    out(format("screen %dx%d  templates=", w, h) + detail::template_keys(det));
    out("F8 = เปิด/ปิดบอท | F9 = ออก   (เริ่มที่สถานะ: เปิด)");

    DebugImages debug_images(det.paths.debug_dir);
    std::atomic<bool> enabled{true};
    double last_press = 0.0, last_letter_reload = 0.0;
    bool was_active = false, wait_qmark = false, was_enabled = true, reload_failure_said = false;

    HotkeyRegistration registration(*sv.hook);
    check(sv.hook->add_hotkey("f8", [&] {
        const bool now_on = !enabled.load();
        enabled.store(now_on);
        out(std::string("บอท: ") + (now_on ? "เปิด" : "ปิด"));
    }), "hotkey f8");

    for (;;) {
        if (sv.should_stop && sv.should_stop()) break;
        if (value_or_throw(sv.hook->is_held("f9"), "key query f9")) break;
        const double t0 = clock.now();
        const bool on = enabled.load();
        if (!on && was_enabled) {
            // Judged after the pause it would always be a time-out: a wrong
            // delay step or a review image from nothing observed.
            det.drop_pending_verify();
        }
        was_enabled = on;
        if (on) {
            cv::Mat grab = value_or_throw(grabber->grab(band.region), "screen capture");
            if (grab.size() != band_view.size() || grab.type() != CV_8UC3)
                throw std::runtime_error("screen capture gave a frame of the wrong size");
            grab.copyTo(band_view);
            auto res = det.analyze(canvas, t0);
            if (res && !was_active) {
                (void)sv.layout->switch_to_us();
                out(format("เจอ minigame ที่ (%d,%d) (สลับ layout เกมเป็น EN แล้ว)", det.cx, det.cy));
            }
            was_active = res.has_value();
            if (res) {
                if (!res->letter && t0 - last_letter_reload > 3.0) {
                    // A folder that can no longer be listed keeps what was
                    // learnt; said once until a reload works again.
                    try {
                        det.templates = load_templates(det.paths.letter_dir);
                        reload_failure_said = false;
                    } catch (const std::filesystem::filesystem_error& e) {
                        if (!reload_failure_said)
                            out("อ่านโฟลเดอร์ letters ใหม่ไม่ได้ (" + e.code().message() + ") — ใช้ตัวอักษรที่มีอยู่ต่อ");
                        reload_failure_said = true;
                    }
                    last_letter_reload = t0;
                }
                if (res->letter == "?") {
                    if (!wait_qmark) out("เจอปุ่ม '?' — ไม่กด รอจนเปลี่ยนเป็นตัวอักษรอังกฤษ");
                    wait_qmark = true;
                } else if (res->letter) {
                    wait_qmark = false;
                }
                const auto pred = det.press_angle(res->fish_angle, t0);
                if (should_press(*res, det, pred, t0, last_press)) {
                    std::string key = *res->letter;
                    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    press_key(*sv.keys, clock, key);
                    last_press = t0;
                    det.note_press(t0);
                    out(format("กด '%s'%s  ปลา %.0f° คาด %.0f°  ความเร็ว %.0f°/วิ", res->letter->c_str(),
                               res->guessed ? " (เดา)" : "", res->fish_angle.value_or(0.0), *pred, det.last_omega));
                    if (debug) {
                        // Named from the wall clock: the loop's own clock starts
                        // again at every boot, and its names with it.
                        const std::string stem =
                            format("press_%lld", static_cast<long long>(core::trunc_int(clock.wall())));
                        if (auto line = debug_images.save(stem, annotate(det, *res, true, pred), true); !line.empty())
                            out(line);
                    }
                }
            }
            if (auto ev = det.check_verify(t0)) out(event_text(*ev, true));
        }
        const double dt = clock.now() - t0;
        clock.sleep(std::max(0.0, 1.0 / 60.0 - dt));
    }
    out("ออกจากโปรแกรม");
}

}  // namespace fishing
