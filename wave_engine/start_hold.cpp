// Holding the start key, the pause-menu test and the row confirmation.

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "wave_engine/key_timing.h"
#include "wave_engine/run.h"
#include "wave_engine/settings_read.h"

namespace wave_engine {

namespace {

std::string upper(std::string t) {
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}

}  // namespace

int game_monitor_index(int idx, int count) { return (idx > 0 && idx < count) ? idx : 1; }

platform::Region pause_menu_strip(const platform::Monitor& m) {
    return platform::Region{m.left, m.top + static_cast<int>(core::trunc_int(0.15 * m.height)),
                            static_cast<int>(core::trunc_int(0.16 * m.width)),
                            static_cast<int>(core::trunc_int(0.7 * m.height))};
}

bool pause_menu_red_pixel(const cv::Vec3b& hsv) {
    const int h = hsv[0], s = hsv[1], v = hsv[2];
    if (s <= 140 || v <= 80) return false;
    if (h < MENU_ORANGE_HUE_MIN || h > 170) return true;
    // Hues 6 to 9 are the plates' orange too, and some wooden floors are
    // dark and wholly of that hue: there only a bright pixel is the menu's.
    return h < 10 && v >= MENU_BRIGHT_V_MIN;
}

bool pause_menu_red(const cv::Mat& frame_bgr) {
    if (frame_bgr.empty()) return false;
    cv::Mat hsv;
    cv::cvtColor(frame_bgr, hsv, cv::COLOR_BGR2HSV);
    long long red = 0;
    for (int y = 0; y < hsv.rows; ++y) {
        const cv::Vec3b* row = hsv.ptr<cv::Vec3b>(y);
        for (int x = 0; x < hsv.cols; ++x)
            if (pause_menu_red_pixel(row[x])) ++red;
    }
    return static_cast<double>(red) / static_cast<double>(hsv.total()) > 0.25;
}

void Run::_hold_start_key() {
    std::string key = req_string(s_, "hold_key");
    double duration = req_double(s_, "hold_duration");
    log("กดค้าง '" + key + "' " + core::float_text(duration) + "s ...");
    std::optional<PressGuard> guard;
    if (!dry_) guard.emplace(*deps_.keys, key);
    double end = now() + duration;
    while (now() < end && !stopped()) sleep(0.02);
    if (guard) guard->release();
}

bool Run::_pause_menu_open() {
    try {
        auto mons = sct_->monitors();
        if (!mons) return false;
        const auto& list = mons.value();
        int i = game_monitor_index(host_.monitor_idx(), static_cast<int>(list.size()));
        if (i >= static_cast<int>(list.size())) return false;
        platform::Region strip = pause_menu_strip(list[static_cast<std::size_t>(i)]);
        if (strip.width <= 0 || strip.height <= 0) return false;
        auto f = sct_->grab(strip);
        if (!f) return false;
        return pause_menu_red(f.value());
    } catch (const std::exception&) {
        return false;
    }
}

void Run::_press_esc() {
    force_english_layout(*deps_.layout);
    PressGuard g(*deps_.keys, "esc");
    sleep(0.05);
    g.release();
}

bool Run::_hold_and_confirm(const platform::Region& wide) {
    bool close_menu = host_.close_menu();
    while (!stopped()) {
        if (!dry_ && _pause_menu_open()) {
            log("เจอเมนูเกม (แผงแดงซ้ายจอ) — กด Esc ปิดก่อนเริ่ม");
            _press_esc();
            sleep(1.5);
            continue;
        }
        _hold_start_key();
        if (dry_) return true;
        double end = now() + 2.5;
        while (now() < end && !stopped()) {
            cv::Mat f = grab(wide);
            detection::Row b = count_tiles(f);
            if (b.size() >= 3 && deps_.detector->plated_row(f, b)) return true;
            sleep(0.1);
        }
        if (stopped()) return false;
        std::string note = _save_esc_debug(wide);
        std::string key = upper(req_string(s_, "hold_key"));
        if (close_menu) {
            log("กด " + key +
                " แล้ว 2.5 วิยังไม่เจอ minigame — น่าจะมีเมนูเกมเปิดค้าง (I/P/L/M) กด Esc ปิดเมนู รอ 2 วิ "
                "แล้วเริ่มใหม่" +
                note);
            _press_esc();
            sleep(2.0);
        } else {
            log("กด " + key + " แล้ว 2.5 วิยังไม่เจอ minigame — กด E ใหม่" + note);
        }
    }
    return false;
}

}  // namespace wave_engine
