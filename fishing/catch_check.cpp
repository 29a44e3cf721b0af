// The catch check after a press and what it learns: the press delay of the
// round, new letter images from caught guesses, review images of guesses that
// were not caught.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/numeric.h"
#include "fishing/detector.h"
#include "core/image_file.h"

namespace fishing {

namespace {

// The longest spacing of frames over which a catch still measures its delay.
constexpr double SEEN_GAP_MAX = 0.1;

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

std::string latency_text(const std::array<double, N_ROUNDS>& lat) {
    std::string out;
    for (std::size_t i = 0; i < lat.size(); ++i) {
        if (i) out += ' ';
        out += fixed(lat[i], 3);
    }
    return out;
}

void Detector::note_press(double t) {
    last_press_time = t;
    if (!current_letter || current_letter->empty() || pending_verify) return;
    const bool g = letter_is_guess;
    verify_green_max = last_green;
    PressRecord p;
    p.letter = *current_letter;
    if (g && guess_mask) p.mask = guess_mask->clone();
    if (g && guess_color) p.color = guess_color->clone();
    p.time = t;
    p.green = last_green;
    p.guessed = g;
    p.round_index = round_index();
    pending_verify = std::move(p);
}

std::optional<VerifyEvent> Detector::check_verify(double t) {
    const std::optional<double> prev_call = last_verify_time;
    last_verify_time = t;
    if (!pending_verify) return std::nullopt;
    const PressRecord p = *pending_verify;
    const std::string& ch = p.letter;
    const int st = p.round_index;
    const int green_base = p.green;
    const std::string round_text = "รอบ " + std::to_string(st + 1) + ": " + fixed(lat[static_cast<std::size_t>(st)], 2);

    if (last_green >= green_base + CAUGHT_DELTA) {
        pending_verify.reset();
        // The catch text showed between the previous frame and this one:
        // the middle of that span is the measured delay of the press, when
        // frames came close together and the span lies within the delays.
        const double since = prev_call ? std::max(*prev_call, p.time) : p.time;
        if (since - p.time < LAT_MAX && t - since <= SEEN_GAP_MAX)
            _learn_seen_delay(st, (t - p.time) - 0.5 * (t - since));
        _save_latency();
        if (last_press_time > p.time + 0.000001)
            return VerifyEvent{"caught", ch, std::nullopt, round_text + " (มีกดซ้อน ไม่เรียน template)"};
        if (p.guessed && p.mask) {
            auto path = save_letter_template(paths.letter_dir, ch, *p.mask);
            templates.add(ch, p.mask->clone());
            if (path) return VerifyEvent{"learned", ch, p.mask, path->string()};
            return VerifyEvent{"caught", ch, std::nullopt, round_text};
        }
        return VerifyEvent{"caught", ch, std::nullopt, round_text};
    }

    if (t - p.time > VERIFY_TIMEOUT) {
        pending_verify.reset();
        if (p.guessed && p.mask) {
            const auto& dir = paths.review_dir;
            // A folder that cannot be made (a file in its place) fails the
            // write below, which the event then says: the bot goes on.
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            std::filesystem::path path;
            // A link that leads nowhere is a name in use: nothing is created
            // through it. A name that cannot be looked up ends the search; the
            // write then fails and says so.
            for (;;) {
                ++unknown_count;
                char num[32];
                std::snprintf(num, sizeof num, "%03d", unknown_count);
                path = dir / ("guess_" + safe_name(ch) + "_" + num + ".png");
                const auto there = core::entry_exists(path);
                if (!there || !there.value()) break;
            }
            cv::Mat img = *p.mask * 255;
            const bool ok = core::write_image(path, img).ok();
            if (p.color) {
                auto cpath = path;
                cpath.replace_filename(path.stem().string() + "_color.png");
                (void)core::write_image(cpath, *p.color);
            }
            // A review image that did not reach the disk is said so instead of
            // naming a file that does not exist.
            const std::string shown = core::path_to_utf8(path);
            const std::string info = ok ? shown : shown + " (เขียนไฟล์ไม่สำเร็จ)";
            return VerifyEvent{"wrong", ch, p.mask, info};
        }
        const auto si = static_cast<std::size_t>(st);
        if (!fixed_latency) {
            // Once catches have measured the delay, one miss (a fish the game
            // lets go, a misread) does not move it; a second in a row does.
            const int misses = ++miss_run[st];
            if (seen_delays.empty() || misses >= 2) {
                lat[si] += LAT_STEP;
                if (lat[si] > LAT_MAX) lat[si] = LAT_MIN;
                miss_run[st] = 0;
                _save_latency();
            }
        }
        const double shown = fixed_latency ? *fixed_latency : lat[si];
        std::string hint;
        if (fixed_latency && *fixed_latency < 0.12)
            hint = " | ⚠ ดีเลย์คงที่ต่ำ — ถ้าเห็นปลาเลยโซนตอนกด ลองเพิ่มเป็น 0.14-0.15";
        std::string info = "รอบ " + std::to_string(st + 1) + ": " + fixed(shown, 2) + " | เขียวสูงสุดตอนรอผล " +
                           std::to_string(verify_green_max) + " (ฐาน " + std::to_string(green_base) +
                           " ต้องถึง " + std::to_string(green_base + CAUGHT_DELTA) + " ถึงนับว่า CAUGHT)" + hint;
        return VerifyEvent{"missed", ch, std::nullopt, info};
    }
    return std::nullopt;
}

void Detector::_save_latency() {
    // Through a temporary file and a rename, so a full disk or a crash never
    // leaves the delays cut short; a failure is silent and the file catches
    // up at the next successful write. A link in its place is replaced, never
    // written through: it may lead to any file of the system.
    (void)core::atomic_write(paths.cal_file, latency_text(lat), core::Links::not_followed);
}

void Detector::_learn_seen_delay(int st, double val) {
    if (fixed_latency) return;
    st = std::min(st, N_ROUNDS - 1);
    miss_run[st] = 0;
    seen_delays[st].push_back(std::min(LAT_MAX, std::max(LAT_MIN, val)));
    // A round's own catches set its delay; a round without any takes the
    // delay seen in the others, since the game's input delay is one.
    std::vector<double> all;
    for (const auto& [k, v] : seen_delays) all.insert(all.end(), v.begin(), v.end());
    const double pooled = core::median(all);
    for (int k = 0; k < N_ROUNDS; ++k) {
        auto it = seen_delays.find(k);
        lat[static_cast<std::size_t>(k)] = it != seen_delays.end() ? core::median(it->second) : pooled;
    }
}

double Detector::add_lat_sample(int st, double val) {
    st = std::min(st, N_ROUNDS - 1);
    if (fixed_latency) return *fixed_latency;
    val = std::min(LAT_MAX, std::max(LAT_MIN, val));
    auto& samples = lat_samples[st];
    samples.push_back(val);
    lat[static_cast<std::size_t>(st)] = core::median(samples);
    _save_latency();
    return lat[static_cast<std::size_t>(st)];
}

}  // namespace fishing
