#pragma once
// Recognition accuracy and round statistics of the wave-QTE tool, kept across
// runs in ocr_stats.json in the program folder.
//
// A row read from the screen is compared with the row really shown (the ground
// truth, given by the caller or taken from the simulator's sim_state.json), and
// finished rounds are counted as passed or failed. Nothing stays in memory
// between calls: every update reads the file, changes it and writes it back.
//
// Threads: every function may be called from any thread (the Tk thread, the
// run worker and the benchmark thread all do), and other processes (the
// simulator's benchmark, a second copy of the program) update the same file.
// One process-wide lock and a lock file beside the statistics file keep each
// read-change-write cycle whole, and every write goes through a temporary file
// renamed over the old one, so a reader never meets a half-written file.
//
// Failures: no function here throws for a file problem or shows a message.
// A statistics file that exists but cannot be read as a statistics record is
// copied to ocr_stats.json.broken before an update replaces it, so a damaged
// history is kept for inspection instead of being silently wiped; one that
// cannot be copied aside is never replaced (said once in the log). Counts
// stop at the largest 64-bit value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

namespace evaluation {

// The default age limit of the simulator's ground truth, in seconds.
inline constexpr double FRESH_SECS = 10.0;

// sim_state.json and ocr_stats.json in the program folder (core::base_dir()).
const std::filesystem::path& SYNC_PATH();
const std::filesystem::path& STATS_PATH();

// The statistics record: the parsed JSON object itself, so members the file
// holds beyond the seven known keys, and their order, are written back as they
// were. Known keys, in the order of a blank record: reads, length_mismatch,
// per_letter (letter -> {seen, wrong}), confusions ("B>?" -> count), rounds,
// passed, failed.
using OcrStats = core::Json;

// A row as read: one entry per box, none (or empty) for a box that got no letter.
using ReadLetters = std::vector<std::optional<std::string>>;
// A row of letters as shown.
using TruthLetters = std::vector<std::string>;

// One position of a comparison.
struct PositionOutcome {
    // Position from 0; none in the single row that reports a count mismatch,
    // which is shown as "?".
    std::optional<int> pos;
    std::string expected;  // true letter, or the whole true row in the mismatch row
    std::string got;       // letter read ("?" when unread), or the whole read row
    bool ok = false;

    // pos as text, counted from first ("?" for the mismatch row).
    std::string pos_text(int first = 0) const;
    bool operator==(const PositionOutcome&) const = default;
};

struct RecordResult {
    // true when every position agrees, false otherwise, none without a ground truth.
    std::optional<bool> matched;
    std::vector<PositionOutcome> detail;
};

struct RoundTotals {
    std::int64_t rounds = 0;
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    bool operator==(const RoundTotals&) const = default;
};

// The ground-truth row of sim_state.json, upper-cased, or none when the file is
// missing, unreadable, not an object, older than max_age seconds (an age equal
// to max_age is still fresh; a missing ts is always stale; a ts in the future
// is fresh), or has no non-empty letters list. max_age none: no age limit.
// The age is measured against clock.wall() (the system clock by default).
std::optional<TruthLetters> load_ground_truth(std::optional<double> max_age = FRESH_SECS);
std::optional<TruthLetters> load_ground_truth(std::optional<double> max_age, const core::Clock& clock);

// A new blank record (every count 0, empty per_letter and confusions).
OcrStats _blank_stats();

// The stored record completed with blank values for missing keys, or a blank
// record when the file is missing, unreadable or not a statistics record.
// Never writes.
OcrStats load_stats();

// Writes stats to ocr_stats.json (indented by two, members in order, UTF-8 as
// itself). A failure is ignored.
void save_stats(const OcrStats& stats);

// Compares a read row with the ground truth and counts it. truth none: taken
// from load_ground_truth(); when there is none, nothing is read, counted or
// written and the result is (none, {}). A truth given is used unchanged.
RecordResult record(const ReadLetters& read_letters, const std::optional<TruthLetters>& truth = std::nullopt);
// The same for a read that holds only letters (the benchmark's form).
RecordResult record(const std::vector<std::string>& read_letters,
                    const std::optional<TruthLetters>& truth = std::nullopt);

// Counts one finished round; returns the totals after counting it, also when
// the save failed.
RoundTotals record_round(bool passed);

// The statistics as a Thai text of several lines: reads, rounds and pass rate,
// the worst letters and the most frequent confusions (at most top of each).
std::string summary_text(int top = 8);

// Replaces the file's content with a blank record.
void reset_stats();

}  // namespace evaluation
