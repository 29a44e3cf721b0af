#pragma once
// The rules of the test game, apart from its window: a test fixture that plays
// like a wave-QTE minigame, row after row, each in the next look of a table.
//
// - Between rows the game shows the next row's background. Holding the start
//   key (E) for START_HOLD seconds there starts a row: it fades in over its
//   look's fade_secs, with its title line, and bobs in its wave.
// - Keys are read as a game reads them: the held keys are polled once a
//   frame, and a key counts as pressed when it is down at a poll and was up at
//   the poll before. So a release and a new press of one key between two polls
//   are no press at all, and a key held into a new row is not typed into it.
// - The row's letters are typed left to right; a wrong letter fails the row,
//   the last right letter passes it, and a row not done within `limit`
//   seconds of its first frame fails. Keys typed during the fade-in count.
// - After a row the result notice (green for a pass, red for a fail) shows in
//   the result rectangle for NOTICE_SECS, over the background alone; keys are
//   logged but judge nothing meanwhile. Outside a notice the rectangle shows
//   the dark holder the notice appears in.
//
// Everything the game does is written as JSON lines to a sink: the start, each
// row with its truth, every key press with its time, and each result.

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/json.h"
#include "tests/wave_game/render.h"

namespace wavegame {

inline constexpr double START_HOLD = 0.3;   // seconds E must be held between rows
inline constexpr double NOTICE_SECS = 0.5;  // how long a result notice shows
inline constexpr double FRAME_SECS = 1.0 / 60.0;
inline constexpr double DEFAULT_LIMIT = 7.0;

// The seed of row `row` of a game seeded with game_seed: its letters are
// row_letters(look, seed) and its painter is seeded with it, so a test can
// draw any row of a run again.
inline std::uint64_t row_seed(std::uint64_t game_seed, int row) {
    return game_seed * 1000003ULL + static_cast<std::uint64_t>(row);
}

struct GameOptions {
    std::vector<Look> looks;       // row k takes looks[k % size]
    std::uint64_t seed = 1;        // rows, letters and backgrounds follow from it
    double limit = DEFAULT_LIMIT;  // seconds a row may take from its first frame
    cv::Size size = GAME_SIZE;
    cv::Rect notice;  // where the result notice shows, in frame pixels
};

class WaveGame {
  public:
    using Sink = std::function<void(const core::Json&)>;
    // Throws what RowPainter throws for a look that cannot be drawn, and
    // std::invalid_argument for an empty table of looks.
    WaveGame(GameOptions opts, Sink sink);

    // One frame poll at time now (seconds of the system clock): the letters
    // held down ("a" is bit 0). Returns the frame to show.
    cv::Mat poll(const std::bitset<26>& down, double now);

    enum class State { Idle, Row, Notice };
    State state() const { return state_; }
    int rows_started() const { return row_; }
    // The painter of the row shown or coming next.
    const RowPainter& painter() const { return *painter_; }

  private:
    void start_row(double now);
    void end_row(double now, bool passed, const char* reason);
    void press(int letter, double now);
    void prepare(int row);

    GameOptions opts_;
    Sink sink_;
    std::unique_ptr<RowPainter> painter_;
    std::bitset<26> prev_;
    State state_ = State::Idle;
    int row_ = 0;  // rows started so far; the current one is row_ - 1
    int typed_ = 0;
    double t0_ = -1;    // first poll: the wave's clock starts there
    double row_t_ = 0;  // first frame of the current row
    double hold_since_ = -1;
    double notice_until_ = 0;
    bool passed_ = false;
    bool prepared_ = true;  // the painter is that of the next row
};

}  // namespace wavegame
