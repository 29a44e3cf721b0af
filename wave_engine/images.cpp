// Diagnostic images of a run, the result watch and failure captures.

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "core/image_file.h"
#include "wave_engine/run.h"
#include "wave_engine/settings_read.h"

namespace wave_engine {

namespace fs = std::filesystem;

namespace {

// Whether anything is at that name already, a link that leads nowhere
// included: nothing is ever created through one. A name that cannot even be
// looked up (a folder we may not search, a path too long) is an error: taking
// it for "taken" would try the next name forever.
bool name_taken(const fs::path& path) {
    auto there = core::entry_exists(path);
    if (!there) throw std::runtime_error(there.error());
    return there.value();
}

// How many names in folder begin with prefix and end with suffix: the saves
// made so far in the second that prefix names.
int saved_before(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) ++n;
    }
    return n;
}

// A stem base[_x<n>] such that no stem<suffix> exists in folder yet, so a later
// save never replaces an earlier one; n counts the saves of that second, so
// that the names of one second sort in the order they were saved.
std::string free_stem(const fs::path& folder, const std::string& base, const std::vector<std::string>& suffixes) {
    for (int n = saved_before(folder, base + "_", suffixes.front()) + 1;; ++n) {
        std::string stem = counted_stamp(base, n);
        bool taken = false;
        for (const auto& suf : suffixes)
            if (name_taken(folder / (stem + suf))) taken = true;
        if (!taken) return stem;
    }
}

void write_png(const fs::path& path, const cv::Mat& img) {
    if (img.empty()) throw std::runtime_error("no image to write to " + path.filename().string());
    if (auto r = core::write_image(path, img); !r) throw std::runtime_error(r.error());
}

void make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    if (!fs::is_directory(folder, ec)) throw std::runtime_error(folder.string() + " is not a folder");
}

}  // namespace


std::string local_stamp(double wall_seconds) {
    std::time_t t = static_cast<std::time_t>(wall_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

std::string counted_stamp(const std::string& stamp, int counter) {
    return counter > 1 ? stamp + "_x" + std::to_string(counter) : stamp;
}

std::string fail_capture_name(const std::string& stamp, int counter, const std::vector<std::string>& letters) {
    std::string piece;
    for (const auto& l : letters) piece += l;
    bool az = !piece.empty();
    for (char c : piece)
        if (c < 'A' || c > 'Z') az = false;
    if (!az) piece = "unknown";
    return counted_stamp(stamp, counter) + "_" + piece + ".png";
}

std::string Run::_save_esc_debug(const platform::Region& wide) {
    try {
        fs::path folder = host_.program_dir() / "debug";
        make_folder(folder);
        std::string stem = free_stem(folder, "esc_" + local_stamp(clock_.wall()), {"_scope.png", "_full.png"});
        cv::Mat crop = grab(wide);
        auto vmin = host_.val_min();
        auto smax = host_.sat_max();
        if (!vmin || !smax) throw std::runtime_error("val_min or sat_max of the settings is not a whole number");
        auto boxes = deps_.detector->detect_letters_scoped(crop, *vmin, *smax, false, false).boxes;
        cv::Mat vis = crop.clone();
        for (const auto& b : boxes)
            cv::rectangle(vis, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), cv::Scalar(0, 255, 0),
                          1);
        write_png(folder / (stem + "_scope.png"), vis);
        auto mons = sct_->monitors();
        if (!mons) throw std::runtime_error("monitor list: " + mons.error());
        int n = static_cast<int>(mons.value().size());
        int i = game_monitor_index(host_.monitor_idx(), n);
        if (i >= n) throw std::runtime_error("no monitor " + std::to_string(i));
        write_png(folder / (stem + "_full.png"), grab(mons.value()[static_cast<std::size_t>(i)].region()));
        return " (เซฟภาพ debug/" + stem + "_*.png, เห็น " + std::to_string(boxes.size()) + " กล่อง)";
    } catch (const std::exception& e) {
        log(std::string("เซฟภาพ debug ก่อนกด Esc ไม่สำเร็จ: ") + e.what());
        return "";
    }
}

void Run::_save_idle_debug(const cv::Mat& frame, int n_boxes) {
    try {
        fs::path folder = host_.program_dir() / "debug";
        make_folder(folder);
        std::string stem = free_stem(folder, "idle_" + local_stamp(clock_.wall()), {"_scope.png"});
        write_png(folder / (stem + "_scope.png"), frame);
        log("(เซฟกรอบแคบตอนคลื่นหาย debug/" + stem + "_scope.png, เห็น " + std::to_string(n_boxes) + " กล่อง)");
    } catch (const std::exception& e) {
        log(std::string("เซฟภาพ debug ตอนคลื่นหายไม่สำเร็จ: ") + e.what());
    }
}

recognition::RoundOutcome Run::_watch_result(const cv::Mat* round_frame, const std::vector<std::string>* letters) {
    auto it = s_.find("result_region");
    std::optional<platform::Region> rr;
    try {
        if (it != s_.end()) rr = region_from_json(*it, "result_region");
    } catch (const SettingsError&) {
        // A hand-edited value that is no region counts as not chosen, as the
        // tab shows it; said once a run.
        if (!bad_result_region_said_)
            log("result_region ในไฟล์ตั้งค่าไม่ใช่พื้นที่ที่ใช้ได้ (" + core::dump_json(*it) + ") — ถือว่ายังไม่ได้เลือก");
        bad_result_region_said_ = true;
    }
    if (!rr) return std::nullopt;
    double end = now() + get_double(s_, "result_watch_secs", 2.5);
    recognition::RoundOutcome outcome;
    while (now() < end && !stopped()) {
        outcome = recognition::classify_result(grab(*rr)).outcome;
        if (outcome && (*outcome == "success" || *outcome == "fail")) break;
        outcome.reset();
        sleep(0.05);
    }
    if (!outcome) return std::nullopt;
    bool passed = *outcome == "success";
    RoundTotals totals = deps_.record_round(passed);
    std::string line = std::string("ผลรอบนี้: ") + (passed ? "✓ สำเร็จ" : "✗ เฟล") + "  (สะสม: สำเร็จ " +
                       std::to_string(totals.passed) + " / เฟล " + std::to_string(totals.failed) + ")";
    if (!passed && get_flag(s_, "save_fails", false) && round_frame && !round_frame->empty()) {
        if (auto p = _save_fail_capture(*round_frame, letters)) line += "  → เซฟ " + p->filename().string();
    }
    log(line);
    return outcome;
}

std::optional<fs::path> Run::_save_fail_capture(const cv::Mat& frame, const std::vector<std::string>* letters) {
    try {
        fs::path folder = host_.program_dir() / "fails";
        make_folder(folder);
        std::vector<std::string> ls = letters ? *letters : std::vector<std::string>{};
        std::string stamp = local_stamp(clock_.wall());
        fs::path path;
        for (int n = saved_before(folder, stamp + "_", ".png") + 1;; ++n) {
            path = folder / fail_capture_name(stamp, n, ls);
            if (!name_taken(path)) break;
        }
        write_png(path, frame);
        return path;
    } catch (const std::exception& e) {
        log(std::string("เซฟรูปเฟลไม่สำเร็จ: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace wave_engine
