// The run loop and its recovery checks.

#include "wave_engine/run.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/numeric.h"
#include "wave_engine/key_timing.h"
#include "wave_engine/settings_read.h"

namespace wave_engine {

namespace {

std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

std::string lower(std::string t) {
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The dependencies, checked before any of them is used.
const EngineDeps& complete(const EngineDeps& d) {
    if (!d.clock || !d.keys || !d.layout || !d.detector || !d.random || !d.open_grabber)
        throw std::invalid_argument("run engine: a dependency is missing");
    return d;
}

}  // namespace

Run::Run(EngineHost& host, const EngineDeps& deps, core::StopToken& stop, core::Json s, platform::Region wide)
    : host_(host), deps_(complete(deps)), clock_(*deps_.clock), stop_(stop), s_(std::move(s)), wide_region_(wide),
      active_region_(wide) {
    if (!deps_.record_round) deps_.record_round = default_round_recorder();
}

void Run::open_grabber() {
    auto g = deps_.open_grabber();
    if (!g) throw std::runtime_error("screen capture: " + g.error());
    sct_ = std::move(g).value();
}

cv::Mat Run::grab(const platform::Region& r) {
    auto f = sct_->grab(r);
    if (!f) throw std::runtime_error("screen capture: " + f.error());
    return std::move(f).value();
}

detection::Row Run::count_tiles(const cv::Mat& frame) {
    return deps_.detector
        ->detect_letters_scoped(frame, req_int(s_, "val_min"), req_int(s_, "sat_max"), false, false)
        .boxes;
}

void Run::_human_press(const std::string& ch) { human_press(*deps_.keys, clock_, *deps_.random, ch, &stop_); }

double Run::_human_gap(double lo, double hi) { return wave_engine::_human_gap(*deps_.random, lo, hi); }

void Run::loop() {
    dry_ = req_flag(s_, "dry_run");
    armed_ = true;
    prev_boxes_ = -1;
    empty_frames_ = 0;
    last_edge_rescope_.reset();
    wave_t0_.reset();
    idle_ = get_double(s_, "idle_retry_secs", 1.5);
    budget_ = get_double(s_, "max_wave_secs", 7.0);
    bool teach = s_.contains("teach_confuse") ? get_flag(s_, "teach_confuse", false)
                                              : get_flag(s_, "teach_pd", false);

    open_grabber();

    if (req_flag(s_, "do_hold")) {
        if (!_hold_and_confirm(wide_region_)) return;
        log("เริ่มตรวจจับตัวอักษร");
    }
    active_region_ = _rescope(wide_region_, wide_region_);
    host_.show_overlay(active_region_);
    last_wave_ = now();
    last_retry_ = last_wave_;

    for (;;) {
        if (stopped()) return;
        cv::Mat frame = grab(active_region_);
        detection::Row boxes = count_tiles(frame);
        int n_boxes = static_cast<int>(boxes.size());

        // Light letters without tile plates (a title line fading in ahead of
        // the row) are no row.
        bool relocated = false;
        if (n_boxes >= 3 && !deps_.detector->plated_row(frame, boxes)) {
            relocated = unplated_row() == PassEnd::next_pass;
            boxes.clear();
            n_boxes = 0;
        }

        if (n_boxes >= 3 && !dry_) {
            if (edge_check(boxes) == PassEnd::next_pass) continue;
        }

        if (n_boxes < 3) {
            ++empty_frames_;
            prev_boxes_ = -1;
            wave_t0_.reset();
            row_t0_.reset();
            pending_.reset();
            row_located_ = false;
            if (empty_frames_ >= 2) armed_ = true;
            if (relocated) continue;
            PassEnd e = idle_check(frame, n_boxes);
            if (e == PassEnd::end_run) return;
            if (e == PassEnd::next_pass) continue;
            sleep(req_double(s_, "loop_delay"));
            continue;
        }

        empty_frames_ = 0;
        last_wave_ = now();
        if (!wave_t0_) wave_t0_ = now();
        if (!row_t0_) row_t0_ = now();

        if (!(armed_ && n_boxes == prev_boxes_)) {
            prev_boxes_ = n_boxes;
            sleep(req_double(s_, "loop_delay"));
            continue;
        }

        double elapsed = now() - *wave_t0_;
        double settle = std::max(0.0, std::min(get_double(s_, "settle_secs", 0.3), budget_ - elapsed - 1.5));
        if (settle > 0) {
            sleep(settle);
            cv::Mat chk = grab(active_region_);
            int cb = static_cast<int>(count_tiles(chk).size());
            if (cb != n_boxes) {
                prev_boxes_ = cb;
                sleep(req_double(s_, "loop_delay"));
                continue;
            }
        }

        if (!dry_ && pause_menu_check() == PassEnd::next_pass) continue;

        // A new row may be longer or larger than the one the capture was
        // narrowed to; before its first read it is located once in the whole
        // region, and a capture that does not hold all of it is widened.
        if (!row_located_ && !dry_) {
            row_located_ = true;
            if (auto found = _locate_scope(wide_region_, 1, 0.0); found && !holds(active_region_, *found)) {
                log("แถวใหม่เกินกรอบจับภาพ — ขยายกรอบ");
                active_region_ = *found;
                host_.show_overlay(active_region_);
                prev_boxes_ = -1;
                sleep(req_double(s_, "loop_delay"));
                continue;
            }
        }

        WaveRead w;
        if (pending_ && static_cast<int>(pending_->votes.size()) == n_boxes) {
            // Retrying the unread slots makes sense only while the row can
            // still be typed before its deadline. The row in view may have
            // come up during the re-press, without a pass between rows that
            // clears wave_t0: its deadline counts from its own first sight.
            double room = *row_t0_ + budget_ - now() - KEY_RESERVE * n_boxes;
            if (room <= 0) {
                log("อ่านแถวไม่ครบทุกช่องก่อนหมดเวลา — ไม่กดแถวนี้");
                pending_.reset();
                armed_ = false;
                prev_boxes_ = n_boxes;
                sleep(req_double(s_, "loop_delay"));
                continue;
            }
            w = _reread_empty(active_region_);
        } else {
            w = _read_wave(active_region_);
        }
        if (w.letters.empty()) {
            sleep(req_double(s_, "loop_delay"));
            continue;
        }
        pending_.reset();

        if (teach && w.uncertain) host_._ask_teach(w.frame, w.letters, s_);

        bool aborted = false;
        if (dry_) {
            std::vector<std::string> keys;
            for (const auto& l : w.letters)
                if (typeable_letter(l)) keys.push_back(lower(l));
            log("ตรวจจับได้: " + join(w.letters, " "));
            log("[ทดสอบ] จะกด: " + join(keys, " ") + "  (ไม่กดจริง)");
            host_._check_accuracy(w.letters);
            if (!stopped()) (void)_watch_result(&w.frame, &w.letters);
        } else {
            aborted = type_row(w.letters);
            if (after_row(w, aborted, n_boxes)) continue;
        }
        // A row handled without a re-press: wait for the next row to be seen anew.
        armed_ = false;
        prev_boxes_ = n_boxes;
        sleep(req_double(s_, "loop_delay"));
    }
}

bool Run::type_row(const std::vector<std::string>& letters) {
    std::vector<std::string> keys, dropped;
    for (const auto& l : letters) {
        if (typeable_letter(l))
            keys.push_back(lower(l));
        else
            dropped.push_back("'" + l + "'");
    }
    log("ตรวจจับได้: " + join(letters, " ") + "  → กด: " + join(keys, " "));
    if (!dropped.empty()) log("ไม่กด " + join(dropped, ", ") + " — กดได้เฉพาะตัวอักษร a–z");

    force_english_layout(*deps_.layout);
    double lo = req_double(s_, "key_delay_min");
    double hi = req_double(s_, "key_delay_max");
    if (hi < lo) std::swap(lo, hi);
    double deadline = *wave_t0_ + budget_;
    int n = static_cast<int>(keys.size());
    for (int i = 0; i < n; ++i) {
        if (stopped()) return false;
        int gb = static_cast<int>(count_tiles(grab(active_region_)).size());
        if (gb < 3) gb = static_cast<int>(count_tiles(grab(active_region_)).size());
        if (gb < 3) {
            log("มินิเกมจบก่อนกดครบ — หยุดกด (กันปุ่มลงโลกเกม เช่น i เปิดกระเป๋า)");
            return true;
        }
        _human_press(keys[static_cast<std::size_t>(i)]);
        if (i < n - 1) {
            double g = _human_gap(lo, hi);
            int left = n - 1 - i;
            double room = deadline - now() - 0.12 * left;
            // However little time is left, a key is never pressed again
            // sooner than the shortest gap of the distribution: a game that
            // polls its input once a frame would miss a press that short.
            g = std::max(GAP_FLOOR_FACTOR * lo, std::min(g, room / std::max(1, left)));
            if (g > 0) sleep(g);
        }
    }
    return false;
}

bool Run::after_row(const WaveRead& w, bool aborted, int /*n_boxes*/) {
    double over = now() - *wave_t0_;
    if (over > budget_ && !aborted)
        log("⚠ เวฟนี้ใช้ " + fixed(over, 1) + "s (เกิน " + fixed(budget_, 0) +
            "s) — ลองลดหน่วงระหว่างปุ่ม/เวลา settle");

    if (!stopped()) {
        auto outcome = _watch_result(&w.frame, &w.letters);
        if (outcome && *outcome == "success" && !w.frame.empty()) {
            auto n = deps_.detector->learn_from_frame(w.frame, w.letters, req_int(s_, "val_min"),
                                                      req_int(s_, "sat_max"));
            if (n && *n != 0) log("✚ เรียนรู้ฟอนต์จากรอบที่ผ่าน (" + std::to_string(*n) + " ตัวอักษร)");
        }
    }

    if (req_flag(s_, "repress_start") && !stopped()) {
        double after = req_double(s_, "after_delay");
        if (after > 0) sleep(after);
        if (!stopped()) {
            log("กดเริ่มใหม่สำหรับเวฟถัดไป");
            _hold_start_key();
            row_located_ = false;
            row_t0_.reset();
            armed_ = true;
            prev_boxes_ = -1;
            empty_frames_ = 0;
            last_wave_ = now();
            last_retry_ = now();
            sleep(req_double(s_, "loop_delay"));
            return true;
        }
    }
    return false;
}

PassEnd Run::edge_check(const detection::Row& boxes) {
    int rw = active_region_.width, rh = active_region_.height;
    int edge = edge_band(boxes);
    int xl = boxes.front().x, xr = boxes.front().x + boxes.front().width;
    int yt = boxes.front().y, yb = boxes.front().y + boxes.front().height;
    for (const auto& b : boxes) {
        if (b.empty()) continue;
        xl = std::min(xl, b.x);
        xr = std::max(xr, b.x + b.width);
        yt = std::min(yt, b.y);
        yb = std::max(yb, b.y + b.height);
    }
    // A row of larger tiles than the one the capture was narrowed to bobs
    // out of it at the top or the bottom.
    if (!(xl <= edge || xr >= rw - edge || yt <= edge || yb >= rh - edge)) return PassEnd::go_on;
    if (last_edge_rescope_ && !(now() - *last_edge_rescope_ > 1.0)) return PassEnd::go_on;
    last_edge_rescope_ = now();
    auto found = _locate_scope(wide_region_, 2, 0.1);
    if (found && (found->width > active_region_.width || found->left < active_region_.left ||
                  found->height > active_region_.height)) {
        log("แถวชิดขอบกรอบ (tile เพิ่ม) — ขยายกรอบจับภาพ");
        active_region_ = *found;
        host_.show_overlay(active_region_);
        prev_boxes_ = -1;
        return PassEnd::next_pass;
    }
    return PassEnd::go_on;
}

PassEnd Run::unplated_row() {
    // A narrowed capture that shows such a line instead of the row was
    // narrowed onto it: the row is looked for anew, at most once a second.
    if (active_region_ == wide_region_) return PassEnd::go_on;
    if (last_plate_rescope_ && !(now() - *last_plate_rescope_ > 1.0)) return PassEnd::go_on;
    last_plate_rescope_ = now();
    auto found = _locate_scope(wide_region_, 2, 0.1);
    if (!found || *found == active_region_) return PassEnd::go_on;
    log("กรอบจับภาพไม่มีแถวตัวอักษรบนป้าย — ทิ้งกรอบเดิม ปรับกรอบใหม่");
    active_region_ = *found;
    host_.show_overlay(active_region_);
    prev_boxes_ = -1;
    return PassEnd::next_pass;
}

PassEnd Run::pause_menu_check() {
    if (!_pause_menu_open()) return PassEnd::go_on;
    log("เจอเมนูเกม (แผงแดงซ้ายจอ) — กด Esc ปิด ไม่กดตัวอักษร");
    _press_esc();
    sleep(1.5);
    prev_boxes_ = -1;
    empty_frames_ = 0;
    last_wave_ = now();
    last_retry_ = now();
    return PassEnd::next_pass;
}

PassEnd Run::idle_check(const cv::Mat& frame, int n_boxes) {
    double t = now();
    if (!(req_flag(s_, "repress_start") && !dry_ && idle_ > 0 && t - last_wave_ >= idle_ &&
          t - last_retry_ >= idle_))
        return PassEnd::go_on;
    _save_idle_debug(frame, n_boxes);
    if (_pause_menu_open()) {
        log("เจอเมนูเกม (แผงแดงซ้ายจอ) — กด Esc ปิด");
        _press_esc();
        sleep(1.5);
        last_wave_ = now();
        last_retry_ = now();
        return PassEnd::next_pass;
    }
    if (auto found = _locate_scope(wide_region_, 2, 0.1)) {
        log("คลื่นหายจากกรอบแคบ แต่มินิเกมยังอยู่ — ปรับกรอบใหม่ ไม่กด E");
        active_region_ = *found;
        host_.show_overlay(active_region_);
        last_wave_ = now();
        last_retry_ = now();
        prev_boxes_ = -1;
        armed_ = true;
        return PassEnd::next_pass;
    }
    log("คลื่นหายไปนาน — กด E เริ่มใหม่ (กู้จากเฟล)");
    if (!_hold_and_confirm(wide_region_)) return PassEnd::end_run;
    active_region_ = _rescope(wide_region_, active_region_);
    host_.show_overlay(active_region_);
    last_retry_ = now();
    last_wave_ = now();
    armed_ = true;
    return PassEnd::go_on;
}

bool holds(const platform::Region& outer, const platform::Region& inner) {
    return inner.left >= outer.left && inner.top >= outer.top &&
           inner.left + inner.width <= outer.left + outer.width &&
           inner.top + inner.height <= outer.top + outer.height;
}

int edge_band(const detection::Row& boxes) {
    std::vector<double> widths;
    widths.reserve(boxes.size());
    for (const auto& b : boxes) widths.push_back(b.width);
    return std::max(6, static_cast<int>(0.5 * core::median(widths)));
}

void run(EngineHost& host, const EngineDeps& deps, core::StopToken& stop) {
    core::Json s = host.settings_snapshot();
    check_run_settings(s);
    auto region = host._capture_region();
    if (!region) throw std::runtime_error("capture region: " + region.error());
    s["region"] = region_to_json(region.value());
    Run r(host, deps, stop, std::move(s), region.value());
    r.loop();
}

}  // namespace wave_engine
