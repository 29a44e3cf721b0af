#pragma once
// The wave simulator's rules without any window: where the tiles stand, how the
// wave moves, the round machine driven by key names, the ground-truth file and
// the texts the window shows. WaveSimulator (simulator.h) draws this model; the
// tests drive it with a virtual clock.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/random.h"

namespace evaluation {

// Geometry and timing of the row (pixels, seconds, radians).
inline constexpr int MIN_LETTERS = 5;
inline constexpr int MAX_LETTERS = 9;
inline constexpr int TILE = 56;
inline constexpr int GAP = 24;
inline constexpr int AMPLITUDE = 18;
inline constexpr double WAVE_SPEED = 3.0;
inline constexpr double WAVE_SPACING = 1.1;
inline constexpr double E_HOLD_TO_START = 0.25;
inline constexpr int FPS = 60;
inline constexpr double BENCH_SHOW = 1.3;
inline constexpr double BENCH_SETTLE = 0.2;
inline constexpr int BENCH_VAL_MIN = 150;
inline constexpr int BENCH_SAT_MAX = 90;
inline constexpr int FEED_CYCLE_MS = 2000;
inline constexpr int BENCH_START_MS = 1200;

inline constexpr int SIM_WIDTH = MAX_LETTERS * TILE + (MAX_LETTERS - 1) * GAP + 120;  // 816
inline constexpr int SIM_HEIGHT = 300;

// Palette.
inline constexpr const char* BG = "#141414";
inline constexpr const char* TILE_BG = "#0d0d0d";
inline constexpr const char* TILE_EDGE = "#3a3a3a";
inline constexpr const char* LETTER_FG = "#f2f2f2";
inline constexpr const char* DONE_FG = "#38c172";
inline constexpr const char* ACTIVE_EDGE = "#c0392b";
inline constexpr const char* ACTIVE_BG = "#3a1512";
inline constexpr const char* BAR_FG = "#e08a1e";

// One tile of the row: index from 0, left x and top y at rest, canvas pixels.
struct TilePos {
    int index = 0;
    int x = 0;
    int y = 0;
    bool operator==(const TilePos&) const = default;
};

// The tiles of a row of n letters, centred on a canvas of the given size.
std::vector<TilePos> tile_positions(int n, int width = SIM_WIDTH, int height = SIM_HEIGHT);

// The top y of tile index at wave time t (seconds since the wave's origin).
double wave_top(int rest_y, int index, double t);

// The record of sim_state.json on one line: {"letters": ["A", "B"], "round": 1, "ts": 1.5}
// with no line break at the end.
std::string ground_truth_text(const std::vector<std::string>& letters, int round, double ts);

// What the benchmark banner shows (the simulator's last_bench).
struct BenchChecking {
    bool operator==(const BenchChecking&) const = default;
};
struct BenchOutcome {
    std::optional<bool> matched;  // none for an error
    std::string truth;
    std::string got;
    bool operator==(const BenchOutcome&) const = default;
};
// std::monostate: no result yet.
using LastBench = std::variant<std::monostate, BenchChecking, BenchOutcome>;

// A text and its colour, as one canvas text item shows them.
struct Banner {
    std::string text;
    std::string colour;
    bool operator==(const Banner&) const = default;
};

// The benchmark banner for one reading of last_bench.
Banner bench_banner(const LastBench& last);
// The statistics line in benchmark mode and in play mode.
std::string bench_stats_line(long checks, long ok);
std::string play_stats_line(int rounds, int fails, int hits, int misses);

// What the window must do after a key press.
enum class KeyEffect { None, Close };

// The round machine. Every call belongs to one thread (the Tk thread in the
// program); the benchmark's shared values live in BenchShared, not here.
class WaveModel {
public:
    static constexpr const char* STATE_PLAY = "play";
    static constexpr const char* STATE_DONE = "done";
    static constexpr const char* STATE_FAIL = "fail";

    // bench here is the benchmark mode in force (already checked against what
    // the program can do). No row exists until start().
    WaveModel(core::Clock& clock, core::Random& rng, std::filesystem::path sync_file, bool bench,
              bool feed);
    virtual ~WaveModel() = default;
    WaveModel(const WaveModel&) = delete;
    WaveModel& operator=(const WaveModel&) = delete;

    // Chooses the first row (writing the ground truth), then sets t0.
    void start();

    int width = SIM_WIDTH;
    int height = SIM_HEIGHT;
    int rounds = 0;
    int fails = 0;
    int hits = 0;
    int misses = 0;
    std::optional<double> e_down_since;
    std::set<std::string> _pressed_keys;
    std::tuple<int, std::string, std::string> fail_info{0, "", ""};
    std::vector<std::string> letters;
    int pointer = 0;
    std::string state = STATE_PLAY;
    double t0 = 0.0;

    bool bench() const { return bench_mode(); }
    bool feed() const { return feed_; }

    // The tiles of the current row.
    std::vector<TilePos> _tile_positions() const { return tile_positions(static_cast<int>(letters.size()), width, height); }
    // Seconds of wave time now.
    double wave_time() const { return clock_.now() - t0; }

    // Key handlers with the Tk key name (keysym).
    KeyEffect key_down(const std::string& keysym);
    void key_up(const std::string& keysym);

    // The E hold: starts a new row when it has lasted E_HOLD_TO_START. Returns
    // true when it did. Called once per frame.
    bool check_hold();
    // The feed timer's step: false when feed mode is off (the chain ends).
    bool feed_step();

    void _new_round();
    // Writes sim_state.json; false when the file could not be written (the
    // simulator carries on all the same).
    bool _write_ground_truth();
    void _handle_letter(char ch);
    void _complete_round();
    void _fail_round(const std::string& pressed, const std::string& expected);

    // Texts of one frame.
    std::string header_text() const;
    std::optional<Banner> state_banner() const;

    // The last failure to write the ground truth ("" after a good write).
    const std::string& ground_truth_error() const { return gt_error_; }

    core::Clock& clock() const { return clock_; }

protected:
    // Benchmark mode in force; the simulator overrides it with its shared flag.
    virtual bool bench_mode() const { return bench_; }
    virtual void clear_bench() { bench_ = false; }
    // Called after every new row (the simulator republishes the truth).
    virtual void on_new_round() {}

private:
    core::Clock& clock_;
    core::Random& rng_;
    std::filesystem::path sync_file_;
    bool bench_;
    bool feed_;
    std::string gt_error_;
};

}  // namespace evaluation
