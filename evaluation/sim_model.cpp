#include "evaluation/sim_model.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "core/numeric.h"

namespace evaluation {

namespace fs = std::filesystem;

std::vector<TilePos> tile_positions(int n, int width, int height) {
    std::vector<TilePos> out;
    if (n <= 0) return out;
    const int row_w = n * TILE + (n - 1) * GAP;
    const int x0 = static_cast<int>(core::floor_div(width - row_w, 2));
    const int y = static_cast<int>(core::floor_div(height, 2)) - 10;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back({i, x0 + i * (TILE + GAP), y});
    return out;
}

double wave_top(int rest_y, int index, double t) {
    return rest_y + AMPLITUDE * std::sin(WAVE_SPEED * t - WAVE_SPACING * index);
}

std::string ground_truth_text(const std::vector<std::string>& letters, int round, double ts) {
    core::Json j = core::Json::object();
    j["letters"] = letters;
    j["round"] = round;
    j["ts"] = ts;
    core::JsonStyle style;  // one line, ", " and ": ", no final line break
    return core::dump_json(j, style);
}

namespace {

std::string percent_text(long part, long whole) {
    const double acc = whole != 0 ? static_cast<double>(part) / static_cast<double>(whole) * 100.0 : 100.0;
    return std::to_string(core::round_int(acc));
}

}  // namespace

Banner bench_banner(const LastBench& last) {
    if (std::holds_alternative<BenchChecking>(last)) return {"กำลังตรวจแถวนี้...", "#dddddd"};
    if (const auto* r = std::get_if<BenchOutcome>(&last)) {
        std::string tag;
        std::string colour;
        if (!r->matched) {
            tag = "…";
            colour = BAR_FG;
        } else if (*r->matched) {
            tag = "ถูกต้อง";
            colour = DONE_FG;
        } else {
            tag = "ผิด";
            colour = ACTIVE_EDGE;
        }
        return {"[" + tag + "]  บนจอ: " + r->truth + "   อ่านได้: " + r->got, colour};
    }
    return {"BENCHMARK: กำลังเริ่ม...", BAR_FG};
}

std::string bench_stats_line(long checks, long ok) {
    return "OCR: อ่าน " + std::to_string(checks) + " | ถูกทั้งแถว " + std::to_string(ok) + " | แม่น " +
           percent_text(ok, checks) + "%";
}

std::string play_stats_line(int rounds, int fails, int hits, int misses) {
    return "สำเร็จ " + std::to_string(rounds) + "  |  ล้มเหลว " + std::to_string(fails) + "  |  แม่น " +
           percent_text(rounds, static_cast<long>(rounds) + fails) + "%  (ถูก " + std::to_string(hits) +
           " พลาด " + std::to_string(misses) + ")";
}

WaveModel::WaveModel(core::Clock& clock, core::Random& rng, fs::path sync_file, bool bench, bool feed)
    : clock_(clock), rng_(rng), sync_file_(std::move(sync_file)), bench_(bench), feed_(feed) {}

void WaveModel::start() {
    _new_round();
    t0 = clock_.now();
}

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

KeyEffect WaveModel::key_down(const std::string& keysym) {
    const std::string low = lower(keysym);
    // A held key repeats its press; only the first one counts.
    if (_pressed_keys.count(low)) return KeyEffect::None;
    _pressed_keys.insert(low);
    if (keysym == "Escape") {
        clear_bench();
        return KeyEffect::Close;
    }
    if (bench_mode()) return KeyEffect::None;
    if (keysym == "space") {
        _new_round();
        return KeyEffect::None;
    }
    if (state == STATE_PLAY) {
        if (keysym.size() == 1 && std::isalpha(static_cast<unsigned char>(keysym[0])))
            _handle_letter(static_cast<char>(std::toupper(static_cast<unsigned char>(keysym[0]))));
        return KeyEffect::None;
    }
    if (low == "e" && !e_down_since) e_down_since = clock_.now();
    return KeyEffect::None;
}

void WaveModel::key_up(const std::string& keysym) {
    const std::string low = lower(keysym);
    _pressed_keys.erase(low);
    if (low == "e") e_down_since.reset();
}

bool WaveModel::check_hold() {
    if ((state == STATE_DONE || state == STATE_FAIL) && e_down_since &&
        clock_.now() - *e_down_since >= E_HOLD_TO_START) {
        _new_round();
        return true;
    }
    return false;
}

bool WaveModel::feed_step() {
    if (!feed_) return false;
    _new_round();
    return true;
}

void WaveModel::_new_round() {
    static const char* const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const auto n = rng_.randint(MIN_LETTERS, MAX_LETTERS);
    letters.clear();
    for (std::int64_t i = 0; i < n; ++i) letters.emplace_back(1, ALPHABET[rng_.randint(0, 25)]);
    pointer = 0;
    state = STATE_PLAY;
    e_down_since.reset();
    _write_ground_truth();
    on_new_round();
}

bool WaveModel::_write_ground_truth() {
    // Written through a temporary file and a rename, so a reader never meets a
    // half-written record. A failure leaves the simulator working: readers then
    // see the previous record, which goes stale after ten seconds.
    const auto r = core::atomic_write(sync_file_, ground_truth_text(letters, rounds + 1, clock_.wall()));
    gt_error_ = r.ok() ? std::string() : r.error();
    return r.ok();
}

void WaveModel::_handle_letter(char ch) {
    const std::string typed(1, ch);
    const std::string& expected = letters.at(static_cast<std::size_t>(pointer));
    if (typed == expected) {
        ++hits;
        ++pointer;
        if (pointer == static_cast<int>(letters.size())) _complete_round();
    } else {
        ++misses;
        _fail_round(typed, expected);
    }
}

void WaveModel::_complete_round() {
    state = STATE_DONE;
    ++rounds;
}

void WaveModel::_fail_round(const std::string& pressed, const std::string& expected) {
    state = STATE_FAIL;
    ++fails;
    fail_info = {pointer, expected, pressed};
}

std::string WaveModel::header_text() const {
    return "Vesk Training  " + std::to_string(pointer) + "/" + std::to_string(letters.size());
}

std::optional<Banner> WaveModel::state_banner() const {
    if (state == STATE_DONE) return Banner{"เสร็จ! กดค้าง E เพื่อเริ่มรอบใหม่  (Hold E to restart)", BAR_FG};
    if (state == STATE_FAIL) {
        const auto& [pos, expected, pressed] = fail_info;
        return Banner{"FAILED! กดผิดตัวที่ " + std::to_string(pos + 1) + " (ต้อง " + expected + " แต่กด " + pressed +
                          ")  — กดค้าง E เริ่มใหม่",
                      ACTIVE_EDGE};
    }
    return std::nullopt;
}

}  // namespace evaluation
