// Plays the test game's rows with the whole run engine and the program's own
// row detection, from an empty template store, on virtual time that advances
// by the real time each detection call takes. Prints per look the rows passed
// and the time from a row's first frame to its first key. Not a ctest: a tool
// for judging reading by pass rates over many rows.
//
//   wave_game_eval [rows] [first_seed]
//
// TARNWICK_EVAL_LOOKS=gate plays the end-to-end gate's looks instead of the
// tool's own; TARNWICK_EVAL_KEEP=1 keeps the run's program folder (failure
// captures, diagnostics, the learnt store) and prints where it is.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "core/thread_pool.h"
#include "recognition/ocr.h"
#include "recognition/recognition.h"
#include "tests/wave_game/gate_looks.h"
#include "tests/wave_game/render.h"
#include "world.h"

namespace {

using namespace wavegame;
namespace fs = std::filesystem;

std::vector<Look> looks() {
    return {
        gate_look("plain-first-dejavu", Background::PlainDark, Highlight::StayFirst, Font::DejaVu, 0.0, 56, 1.25,
             BorderColour::Gold, 1, "MEDITATION"),
        gate_look("gradient-moving-liberation", Background::Gradient, Highlight::MovingFromFirst, Font::Liberation, 0.15,
             48, 1.15, BorderColour::Orange, 0, "FOCUS"),
        gate_look("grass-first-freesans-w30", Background::Grass, Highlight::StayFirst, Font::FreeSans, 0.3, 60, 1.3,
             BorderColour::Gold, 2, "MEDITATION"),
        gate_look("rock-last-carlito", Background::Rock, Highlight::StayLast, Font::Carlito, 0.25, 52, 1.2,
             BorderColour::Green, 1, "BREATHE"),
        gate_look("wood-moving-opensans", Background::Wood, Highlight::MovingFromFirst, Font::OpenSans, 0.2, 64, 1.4,
             BorderColour::Gold, 0, "MEDITATION"),
        gate_look("spots-first-dejavu", Background::LightSpots, Highlight::StayFirst, Font::DejaVu, 0.1, 44, 1.1,
             BorderColour::Orange, 2, ""),
        gate_look("grass-last-liberation-w30", Background::Grass, Highlight::StayLast, Font::Liberation, 0.3, 56, 1.25,
             BorderColour::Gold, 1, "CALM MIND"),
        gate_look("rock-moving-freesans-w30", Background::Rock, Highlight::MovingFromFirst, Font::FreeSans, 0.3, 50, 1.3,
             BorderColour::Gold, 0, "MEDITATION"),
    };
}

// The detector of the program, with the virtual clock moved on by the real
// time of each call.
class TimedRealDetector final : public wave_engine::RowDetector {
public:
    explicit TimedRealDetector(core::VirtualClock& c) : c_(c) {}
    detection::ReadResult detect_letters_scoped(const cv::Mat& f, int v, int s, bool o, bool fast) override {
        return timed(fast ? "fast read"
                     : o  ? "full read"
                          : "count",
                     [&] { return d().detect_letters_scoped(f, v, s, o, fast); });
    }
    std::optional<detection::Box> locate_row_bbox(const cv::Mat& f, int v, int s) override {
        return timed("locate", [&] { return d().locate_row_bbox(f, v, s); });
    }
    std::optional<int> learn_from_frame(const cv::Mat& f, const std::vector<std::string>& l, int v,
                                        int s) override {
        return timed("learn", [&] { return d().learn_from_frame(f, l, v, s); });
    }
    std::vector<detection::Letter> ocr_boxes(const cv::Mat& f, const detection::Row& b) override {
        return timed("ocr boxes", [&] { return d().ocr_boxes(f, b); });
    }
    bool plated_row(const cv::Mat& f, const detection::Row& b) override {
        return timed("plated", [&] { return d().plated_row(f, b); });
    }
    double t0 = 0;

  private:
    static wave_engine::RowDetector& d() { return wave_engine::default_row_detector(); }
    // TARNWICK_EVAL_LOG=calls also prints every call with its time.
    template <class F>
    std::invoke_result_t<F> timed(const char* what, F f) {
        const double at = c_.now();
        auto a = std::chrono::steady_clock::now();
        auto r = f();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
        c_.advance(took);
        static const bool say =
            std::getenv("TARNWICK_EVAL_LOG") && std::string(std::getenv("TARNWICK_EVAL_LOG")) == "calls";
        if (say)
            std::printf("%10.3f    %s %.1f ms\n", at - t0, what, 1000 * took);
        return r;
    }
    core::VirtualClock& c_;
};

struct RowRecord {
    std::string look, letters;
    bool passed = false;
    double first_frame = -1, first_key = -1;
    std::string typed, why;
};

// The game: a row starts when the start key has been held 0.3 s, fades in, and ends
// passed when every letter was typed, failed on a wrong key or after 7 s; its
// notice shows for 1.2 s, then the game waits for the start key again. A key
// counts when it is down at a 60 Hz poll.
class Game {
public:
    Game(std::vector<Look> looks, int rows, std::uint64_t seed0) : looks_(std::move(looks)), rows_(rows), seed0_(seed0) {}

    void paint(cv::Mat& img, const platform::fake::FrameContext& ctx) {
        if (t_start_ < 0)
            t_start_ = ctx.time;
        advance(ctx.time, ctx.keys);
        cv::Mat f;
        if (state_ == State::showing && ctx.time >= row_start_) {
            const double fade = look().fade_secs > 0 ? (ctx.time - row_start_) / look().fade_secs : 1.0;
            f = painter_->frame(typed_, fade, ctx.time);
        } else {
            f = painter_ ? painter_->background().clone() : cv::Mat(GAME_SIZE, CV_8UC3, cv::Scalar(40, 40, 40));
            if (state_ == State::notice) draw_notice(f, NOTICE, records_.back().passed);
        }
        f.copyTo(img);
    }

    bool done() const { return static_cast<int>(records_.size()) >= rows_ && state_ == State::idle; }
    const std::vector<RowRecord>& records() const { return records_; }
    static inline const cv::Rect NOTICE{960, 20, 220, 60};

private:
    enum class State { idle, showing, notice };
    const Look& look() const { return looks_[(records_.size() - 1) % looks_.size()]; }
    RowRecord& rec() { return records_.back(); }

    void advance(double now, const std::vector<platform::fake::KeyEvent>& keys) {
        for (; seen_ < keys.size(); ++seen_) {
            const auto& e = keys[seen_];
            if (e.down) {
                down_at_[e.key] = e.time;
                continue;
            }
            // A press the game sees: a 60 Hz poll falls while the key is down.
            const double d = down_at_[e.key];
            const bool polled = std::floor(e.time * 60.0) > std::floor(d * 60.0) || std::fmod(d * 60.0, 1.0) == 0.0;
            if (!polled) continue;
            press(e.key, d, e.time);
        }
        if (state_ == State::showing && now - row_start_ > 7.0) end(false, "timed out", now);
        if (state_ == State::notice && now - ended_ > 1.2) state_ = State::idle;
    }

    void press(const std::string& key, double down, double up) {
        if (state_ == State::showing) {
            if (rec().first_key < 0) rec().first_key = down;
            rec().typed += key;
            const char want = static_cast<char>(painter_->letters()[static_cast<std::size_t>(typed_)] - 'A' + 'a');
            if (key.size() == 1 && key[0] == want) {
                if (++typed_ == static_cast<int>(painter_->letters().size())) end(true, "", down);
            } else {
                end(false, "wrong key " + key, down);
            }
        } else if (state_ != State::showing && key == "e" && static_cast<int>(records_.size()) < rows_) {
            RowRecord r;
            records_.push_back(r);
            const std::uint64_t seed = seed0_ + records_.size();
            rec().look = look().name;
            rec().letters = row_letters(look(), seed);
            painter_ = std::make_unique<RowPainter>(look(), rec().letters, seed);
            typed_ = 0;
            // The row starts once the start key has been held 0.3 s, while the
            // engine still holds it.
            row_start_ = up - down >= 0.3 ? down + 0.3 : up + 0.15;
            rec().first_frame = row_start_;
            state_ = State::showing;
            if (std::getenv("TARNWICK_EVAL_LOG"))
                std::printf("%10.3f  (row %zu %s %s starts, fades in for %.2f s)\n", row_start_ - t_start_,
                            records_.size(), rec().look.c_str(), rec().letters.c_str(), look().fade_secs);
        }
    }

    void end(bool passed, const std::string& why, double t) {
        rec().passed = passed;
        rec().why = why;
        ended_ = t;
        state_ = State::notice;
    }

    std::vector<Look> looks_;
    int rows_;
    std::uint64_t seed0_;
    State state_ = State::idle;
    std::unique_ptr<RowPainter> painter_;
    int typed_ = 0;
    double row_start_ = 0, ended_ = 0, t_start_ = -1;
    std::size_t seen_ = 0;
    std::map<std::string, double> down_at_;
    std::vector<RowRecord> records_;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 40;
    const std::uint64_t seed0 = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;

    // An empty template store of its own. The program folder is fixed by the
    // time main runs (the settings path is a static), so the tool starts
    // itself again with TARNWICK_HOME set to a fresh folder.
    const char* home = std::getenv("TARNWICK_EVAL_HOME");
    if (!home) {
        std::string tmpl = (fs::temp_directory_path() / "tarnwick-eval-XXXXXX").string();
        const char* made = ::mkdtemp(tmpl.data());
        if (!made)
            return 2;
        ::setenv("TARNWICK_EVAL_HOME", made, 1);
        ::setenv("TARNWICK_HOME", made, 1);
        ::execv("/proc/self/exe", argv);
        return 2;
    }
    const std::string made = home;
    // As the program does at its start: the store loads (empty) and the
    // engine's instances load, well before a user presses the start key.
    // A read on every worker at once waits until each has its instance.
    recognition::init_recognition();
    {
        const std::vector<int> workers(static_cast<std::size_t>(core::default_worker_count()));
        const cv::Mat blank(60, 60, CV_8UC1, cv::Scalar(255));
        core::ThreadPool pool(core::default_worker_count());
        (void)pool.map(workers, [&](int) { return recognition::detail::_ocr_char_conf(blank, 10).conf; });
    }

    enginetest::World w;
    const char* which = std::getenv("TARNWICK_EVAL_LOOKS");
    Game game(which && std::string(which) == "gate" ? gate_looks() : looks(), rows, seed0);
    TimedRealDetector det(w.clock.v);
    det.t0 = w.start;
    w.screen_size = GAME_SIZE;
    w.screen.set_monitors({platform::Monitor{0, 0, GAME_SIZE.width, GAME_SIZE.height, true}});
    w.host.region = platform::Region{0, 0, GAME_SIZE.width, GAME_SIZE.height};
    w.host.settings["do_hold"] = true;
    w.host.settings["result_region"] = core::Json{{"left", Game::NOTICE.x - 10}, {"top", Game::NOTICE.y - 10},
                                                  {"width", Game::NOTICE.width + 20},
                                                  {"height", Game::NOTICE.height + 20}};
    w.limit_ = 1e9;
    double said = 0;
    w.paint = [&](cv::Mat& img, const platform::fake::FrameContext& ctx) {
        if (std::getenv("TARNWICK_EVAL_LOG") && ctx.time - said > 5.0) {
            said = ctx.time;
            std::printf("%10.3f  (game time)\n", ctx.time - w.start);
        }
        game.paint(img, ctx);
        if (game.done()) w.stop.request_stop();
    };
    w.host.on_log = [&](const std::string& m) {
        if (std::getenv("TARNWICK_EVAL_LOG")) std::printf("%10.3f  %s\n", w.clock.now() - w.start, m.c_str());
    };
    auto deps = w.deps();
    deps.detector = &det;
    try {
        wave_engine::run(w.host, deps, w.stop);
    } catch (const std::exception& e) {
        std::printf("run ended: %s\n", e.what());
    }

    struct Sum {
        int rows = 0, passed = 0;
        std::vector<double> lat;
    };
    std::map<std::string, Sum> per;
    int passed = 0, first5 = 0;
    for (std::size_t i = 0; i < game.records().size(); ++i) {
        const auto& r = game.records()[i];
        auto& s = per[r.look];
        ++s.rows;
        s.passed += r.passed;
        passed += r.passed;
        if (i < 5) first5 += r.passed;
        if (r.first_key >= 0 && r.first_frame >= 0) s.lat.push_back(r.first_key - r.first_frame);
        if (!r.passed)
            std::printf("row %zu %s %s: typed '%s' (%s)\n", i + 1, r.look.c_str(), r.letters.c_str(),
                        r.typed.c_str(), r.why.c_str());
    }
    for (auto& [name, s] : per) {
        std::sort(s.lat.begin(), s.lat.end());
        const double med = s.lat.empty() ? -1 : s.lat[s.lat.size() / 2];
        const double worst = s.lat.empty() ? -1 : s.lat.back();
        std::printf("%-28s %2d/%2d passed  first key median %.2f s worst %.2f s\n", name.c_str(), s.passed, s.rows,
                    med, worst);
    }
    std::printf("all: %d/%zu passed, first five %d/5\n", passed, game.records().size(), first5);
    if (std::getenv("TARNWICK_EVAL_KEEP")) {
        std::printf("program folder kept: %s\n", made.c_str());
        return 0;
    }
    std::error_code ec;
    fs::remove_all(made, ec);
    return 0;
}
