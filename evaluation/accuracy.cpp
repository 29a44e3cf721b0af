#include "evaluation/accuracy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/numeric.h"

namespace evaluation {

namespace fs = std::filesystem;

namespace {

// One lock for every read-change-write of the statistics file: the Tk thread,
// the run worker and the benchmark thread all update it, and two overlapping
// cycles would lose one's counts.
std::mutex& stats_lock() {
    static std::mutex m;
    return m;
}

const char* const COUNT_KEYS[] = {"reads", "length_mismatch", "rounds", "passed", "failed"};

bool is_count(const core::Json& j) { return j.is_number_integer() || j.is_number_unsigned(); }

// A count as a signed 64-bit number; a larger unsigned one reads as the largest.
std::int64_t count_value(const core::Json& j) {
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    if (j.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(j.get<std::uint64_t>(), MAX));
    return j.get<std::int64_t>();
}

std::int64_t count_of(const core::Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !is_count(*it)) return 0;
    return count_value(*it);
}

// Whether a parsed file has the shapes the operations rely on. A file that
// parses but breaks them is treated like an unreadable one.
bool well_formed(const core::Json& j) {
    if (!j.is_object()) return false;
    for (const char* k : COUNT_KEYS) {
        auto it = j.find(k);
        if (it != j.end() && !is_count(*it)) return false;
    }
    if (auto it = j.find("per_letter"); it != j.end()) {
        if (!it->is_object()) return false;
        for (const auto& [letter, m] : it->items()) {
            (void)letter;
            if (!m.is_object()) return false;
            auto s = m.find("seen");
            auto w = m.find("wrong");
            if (s == m.end() || w == m.end() || !is_count(*s) || !is_count(*w)) return false;
        }
    }
    if (auto it = j.find("confusions"); it != j.end()) {
        if (!it->is_object()) return false;
        for (const auto& [key, n] : it->items()) {
            (void)key;
            if (!is_count(n)) return false;
        }
    }
    return true;
}

enum class FileState { missing, good, broken };

struct Loaded {
    OcrStats stats;
    FileState state;
    std::string why;  // what is wrong with a broken file
};

Loaded load_checked() {
    const fs::path& path = STATS_PATH();
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return {_blank_stats(), FileState::missing, ""};
    // A file that cannot be read (access refused, no regular file) is said
    // as such; only one that reads but holds no record is "not a record".
    auto text = core::read_file(path);
    if (!text) return {_blank_stats(), FileState::broken, text.error()};
    auto parsed = core::parse_json(text.value());
    if (!parsed || !well_formed(parsed.value())) return {_blank_stats(), FileState::broken, "not a statistics record"};
    OcrStats stats = std::move(parsed).value();
    const OcrStats blank = _blank_stats();
    for (auto it = blank.begin(); it != blank.end(); ++it)
        if (!stats.contains(it.key())) stats[it.key()] = it.value();
    return {std::move(stats), FileState::good, ""};
}

// Loads for an update. A damaged file is copied aside before the update
// replaces it with a blank record plus the new counts; none when it can be
// neither read nor copied aside, and then must not be replaced.
std::optional<OcrStats> load_for_update() {
    Loaded l = load_checked();
    if (l.state == FileState::broken && !core::set_aside_unreadable(STATS_PATH(), l.why))
        return std::nullopt;
    return std::move(l.stats);
}

// Adds one; a count at the largest value stays there.
void bump(core::Json& obj, const std::string& key) {
    auto it = obj.find(key);
    std::int64_t v = (it == obj.end() || !is_count(*it)) ? 0 : count_value(*it);
    obj[key] = v == std::numeric_limits<std::int64_t>::max() ? v : v + 1;
}

// Every read-change-write holds the process's lock and the lock file beside
// ocr_stats.json, which the simulator's benchmark and a second copy of the
// program take as well.
struct StatsUpdate {
    std::lock_guard<std::mutex> in_process{stats_lock()};
    core::FileLock between_processes{STATS_PATH()};
};

std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s;
    return out;
}

// A percentage with no decimals, a half going to the even neighbour.
std::string percent_text(double part, double whole) {
    return std::to_string(core::round_int(part / whole * 100.0));
}

}  // namespace

std::string PositionOutcome::pos_text(int first) const { return pos ? std::to_string(*pos + first) : "?"; }

const fs::path& SYNC_PATH() {
    static const fs::path p = core::base_dir() / "sim_state.json";
    return p;
}

const fs::path& STATS_PATH() {
    static const fs::path p = core::base_dir() / "ocr_stats.json";
    return p;
}

std::optional<TruthLetters> load_ground_truth(std::optional<double> max_age) {
    return load_ground_truth(max_age, core::steady_clock());
}

std::optional<TruthLetters> load_ground_truth(std::optional<double> max_age, const core::Clock& clock) {
    auto parsed = core::read_json_file(SYNC_PATH());
    if (!parsed) return std::nullopt;
    const core::Json& j = parsed.value();
    if (!j.is_object()) return std::nullopt;
    if (max_age) {
        double ts = 0.0;
        if (auto it = j.find("ts"); it != j.end()) {
            if (!it->is_number()) return std::nullopt;
            ts = it->get<double>();
        }
        double age = clock.wall() - ts;
        // A NaN age compares false both ways; it is no evidence of freshness.
        if (!(age <= *max_age)) return std::nullopt;
    }
    auto it = j.find("letters");
    if (it == j.end() || !it->is_array() || it->empty()) return std::nullopt;
    TruthLetters out;
    out.reserve(it->size());
    for (const auto& e : *it) out.push_back(ascii_upper(e.is_string() ? e.get<std::string>() : core::dump_json(e)));
    return out;
}

OcrStats _blank_stats() {
    OcrStats s = core::Json::object();
    s["reads"] = 0;
    s["length_mismatch"] = 0;
    s["per_letter"] = core::Json::object();
    s["confusions"] = core::Json::object();
    s["rounds"] = 0;
    s["passed"] = 0;
    s["failed"] = 0;
    return s;
}

OcrStats load_stats() { return load_checked().stats; }

void save_stats(const OcrStats& stats) {
    core::JsonStyle style;
    style.indent = 2;
    style.item_sep = ",";
    style.key_sep = ": ";
    style.newline = "\n";
    style.ensure_ascii = false;
    (void)core::atomic_write(STATS_PATH(), core::dump_json(stats, style));
}

RecordResult record(const std::vector<std::string>& read_letters, const std::optional<TruthLetters>& truth) {
    ReadLetters r(read_letters.begin(), read_letters.end());
    return record(r, truth);
}

RecordResult record(const ReadLetters& read_letters, const std::optional<TruthLetters>& truth_in) {
    std::optional<TruthLetters> truth = truth_in ? truth_in : load_ground_truth();
    if (!truth) return {std::nullopt, {}};

    std::vector<std::string> got;
    got.reserve(read_letters.size());
    for (const auto& l : read_letters) got.push_back((!l || l->empty()) ? std::string("?") : ascii_upper(*l));

    StatsUpdate guard;
    std::optional<OcrStats> loaded = load_for_update();
    // A record that must not be replaced still gets the comparison.
    OcrStats stats = loaded ? std::move(*loaded) : _blank_stats();
    auto save = [&] {
        if (loaded) save_stats(stats);
    };
    bump(stats, "reads");

    if (got.size() != truth->size()) {
        bump(stats, "length_mismatch");
        save();
        return {false, {PositionOutcome{std::nullopt, joined(*truth), joined(got), false}}};
    }

    RecordResult res{true, {}};
    core::Json& per_letter = stats["per_letter"];
    core::Json& confusions = stats["confusions"];
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string& expected = (*truth)[i];
        if (!per_letter.contains(expected)) per_letter[expected] = core::Json{{"seen", 0}, {"wrong", 0}};
        core::Json& member = per_letter[expected];
        bump(member, "seen");
        bool ok = expected == got[i];
        if (!ok) {
            bump(member, "wrong");
            bump(confusions, expected + ">" + got[i]);
            res.matched = false;
        }
        res.detail.push_back({static_cast<int>(i), expected, got[i], ok});
    }
    save();
    return res;
}

RoundTotals record_round(bool passed) {
    StatsUpdate guard;
    std::optional<OcrStats> loaded = load_for_update();
    OcrStats stats = loaded ? std::move(*loaded) : _blank_stats();
    bump(stats, "rounds");
    bump(stats, passed ? "passed" : "failed");
    if (loaded) save_stats(stats);
    return {count_of(stats, "rounds"), count_of(stats, "passed"), count_of(stats, "failed")};
}

void reset_stats() {
    StatsUpdate guard;
    if (!load_for_update()) return;
    save_stats(_blank_stats());
}

std::string summary_text(int top) {
    const OcrStats s = load_stats();
    const std::size_t keep = top > 0 ? static_cast<std::size_t>(top) : 0;
    std::vector<std::string> lines;

    lines.push_back("อ่านทั้งหมด " + std::to_string(count_of(s, "reads")) + " ครั้ง (นับจำนวนตัวไม่ตรง " +
                    std::to_string(count_of(s, "length_mismatch")) + ")");

    const std::int64_t rounds = count_of(s, "rounds");
    if (rounds != 0) {
        const std::int64_t passed = count_of(s, "passed");
        lines.push_back("รอบทั้งหมด " + std::to_string(rounds) + ": สำเร็จ " + std::to_string(passed) + " | เฟล " +
                        std::to_string(count_of(s, "failed")) + " (อัตราสำเร็จ " +
                        percent_text(static_cast<double>(passed), static_cast<double>(rounds)) + "%)");
    }

    struct Worst {
        std::string letter;
        std::int64_t seen, wrong;
    };
    std::vector<Worst> worst;
    if (auto it = s.find("per_letter"); it != s.end() && it->is_object())
        for (const auto& [letter, m] : it->items()) {
            std::int64_t seen = count_of(m, "seen");
            if (seen != 0) worst.push_back({letter, seen, count_of(m, "wrong")});
        }
    std::stable_sort(worst.begin(), worst.end(), [](const Worst& a, const Worst& b) {
        double ra = static_cast<double>(a.wrong) / static_cast<double>(a.seen);
        double rb = static_cast<double>(b.wrong) / static_cast<double>(b.seen);
        if (ra != rb) return ra > rb;
        return a.wrong > b.wrong;
    });
    std::erase_if(worst, [](const Worst& w) { return w.wrong <= 0; });
    if (worst.size() > keep) worst.resize(keep);
    if (!worst.empty()) {
        lines.push_back("ตัวที่มักผิด (letter: ผิด/เห็น = %):");
        for (const auto& w : worst)
            lines.push_back("   " + w.letter + ": " + std::to_string(w.wrong) + "/" + std::to_string(w.seen) + " = " +
                            percent_text(static_cast<double>(w.wrong), static_cast<double>(w.seen)) + "%");
    } else {
        lines.push_back("ยังไม่มีตัวอักษรที่อ่านผิด");
    }

    std::vector<std::pair<std::string, std::int64_t>> conf;
    if (auto it = s.find("confusions"); it != s.end() && it->is_object())
        for (const auto& [key, n] : it->items()) conf.emplace_back(key, is_count(n) ? count_value(n) : 0);
    if (!conf.empty()) {
        std::stable_sort(conf.begin(), conf.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (conf.size() > keep) conf.resize(keep);
        lines.push_back("มักอ่านเพี้ยนเป็น (จริง>อ่านได้ : จำนวน):");
        for (const auto& [key, n] : conf) lines.push_back("   " + key + " : " + std::to_string(n));
    }

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += lines[i];
    }
    return out;
}

}  // namespace evaluation
