#include "evaluation/simulator.h"

#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/numeric.h"
#include "evaluation/accuracy.h"

namespace evaluation {

bool BENCH_OK() {
    // The grabber, the detection and the statistics are linked into every
    // build; a display that cannot be grabbed shows up as the worker's error.
    return true;
}

namespace {

std::string pick_family(const std::set<std::string>& installed, std::initializer_list<const char*> wanted) {
    for (const char* f : wanted)
        if (installed.count(f)) return f;
    // Tk substitutes a family of its own for one it does not know.
    return *wanted.begin();
}

core::Random& process_random() {
    static core::Random* r = new core::Random();  // never destroyed: frames may run late at exit
    return *r;
}

tk::Obj font(const std::string& family, int size, bool bold) {
    if (bold) return tk::Obj(std::vector<tk::Obj>{family, size, "bold"});
    return tk::Obj(std::vector<tk::Obj>{family, size});
}

SimEnv resolve(SimEnv env) {
    if (!env.clock) env.clock = &core::steady_clock();
    if (!env.rng) env.rng = &process_random();
    if (env.sync_file.empty()) env.sync_file = SYNC_PATH();
    if (!env.bench_ok) env.bench_ok = BENCH_OK();
    if (!env.log) env.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    if (!env.bench_deps) {
        auto log = env.log;
        env.bench_deps = [log] { return screen_bench_deps(log); };
    }
    return env;
}

}  // namespace

const SimFonts& sim_fonts() {
    static const SimFonts fonts = [] {
        std::set<std::string> installed;
        for (const auto& f : tk::call({"font", "families"}).elements()) installed.insert(f.str());
        SimFonts s;
        s.serif = pick_family(installed, {"Georgia", "DejaVu Serif", "Liberation Serif"});
        s.sans = pick_family(installed, {"Segoe UI", "Open Sans", "DejaVu Sans", "Liberation Sans"});
        // The lines in the monospaced family carry Thai text, and Tk draws the
        // Thai marks of the installed monospaced fonts spaced out beside their
        // letters; a proportional family keeps them readable.
        s.mono = pick_family(installed, {"Consolas", "DejaVu Sans", "Liberation Sans"});
        return s;
    }();
    return fonts;
}

WaveSimulator::WaveSimulator(std::string root, bool bench, bool feed, SimEnv env)
    : WaveSimulator(Resolved{}, std::move(root), bench, feed, resolve(std::move(env))) {}

WaveSimulator::WaveSimulator(Resolved, std::string root, bool bench, bool feed, SimEnv env)
    : WaveModel(*env.clock, *env.rng, env.sync_file, bench && *env.bench_ok, feed),
      root_(std::move(root)),
      env_(std::move(env)),
      shared_(std::make_shared<BenchShared>(bench && *env_.bench_ok)),
      alive_(std::make_shared<bool>(true)) {
    const bool on = shared_->on();
    std::string title = "ZAD Ozav Odudoviri";
    if (on)
        title += "  [BENCHMARK]";
    else if (feed)
        title += "  [FEED]";
    tk::call({"wm", "title", root_, title});
    tk::call({root_, "configure", "-background", BG});

    canvas_ = tk::unique_path(root_, "sim");
    tk::call({"canvas", canvas_, "-width", width, "-height", height, "-background", BG, "-highlightthickness", 0});
    tk::call({"pack", canvas_});

    // Window callbacks hold only a weak view of this object: the host may drop
    // the simulator while its window lives on for a moment.
    std::weak_ptr<bool> alive = alive_;
    const std::string on_key = tk::create_command(
        [this, alive](const std::vector<tk::Obj>& a) -> tk::Obj {
            if (alive.expired() || a.size() < 3) return {};
            const bool press = a[0].str() == "press";
            const std::string keysym = a[1].str();
            unsigned long t = 0;
            try {
                t = static_cast<unsigned long>(a[2].to_int());
            } catch (const tk::TclError&) {
            }
            if (press)
                key_pressed(keysym, t);
            else
                key_released(keysym, t);
            return {};
        },
        root_, "simkey");
    // Only our own command name and Tk's %-fields (which Tk quotes) are in the scripts.
    tk::call({"bind", root_, "<KeyPress>", "+" + on_key + " press %K %t"});
    tk::call({"bind", root_, "<KeyRelease>", "+" + on_key + " release %K %t"});
    release_flush_ = tk::Command([this, alive](const std::vector<tk::Obj>&) -> tk::Obj {
        if (!alive.expired()) flush_releases();
        return {};
    }, "simrelease");
    tk::call({"focus", "-force", root_});

    start();  // the first row and its ground truth; t0 right after
    _tick();

    if (on) bench_timer_.start(BENCH_START_MS, [this] { _start_bench_worker(); });
    if (feed) feed_timer_.start(FEED_CYCLE_MS, [this] { _feed_tick(); });
}

WaveSimulator::~WaveSimulator() {
    // The benchmark thread and any advance it posted see the mode off and stop.
    shared_->stop();
    alive_.reset();
    try {
        tk::call({"after", "cancel", release_flush_.name()});
    } catch (const std::exception&) {
    }
}

// The X server repeats a held key as a release followed by a press with the
// same time stamp, where the game's platform repeats only the press. A release
// therefore waits until the events already queued have been handled: a press
// of the same key with the same time stamp cancels it, and the pair is dropped,
// so a held key stays held (it types once, and a held E keeps timing).
void WaveSimulator::key_pressed(const std::string& keysym, unsigned long time) {
    for (auto it = pending_releases_.begin(); it != pending_releases_.end(); ++it) {
        if (it->first == keysym && it->second == time) {
            pending_releases_.erase(it);
            return;
        }
    }
    flush_releases();
    if (key_down(keysym) == KeyEffect::Close) {
        // Destroyed from a timer, not inside the key binding that the window's
        // destruction deletes.
        const std::string root = root_;
        tk::after(0, [root] {
            if (tk::window_exists(root)) tk::call({"destroy", root});
        });
    }
}

void WaveSimulator::key_released(const std::string& keysym, unsigned long time) {
    pending_releases_.emplace_back(keysym, time);
    if (!flush_scheduled_) {
        flush_scheduled_ = true;
        tk::call({"after", "idle", release_flush_.name()});
    }
}

void WaveSimulator::flush_releases() {
    flush_scheduled_ = false;
    auto pending = std::move(pending_releases_);
    pending_releases_.clear();
    for (const auto& [keysym, time] : pending) key_up(keysym);
}

void WaveSimulator::log(const std::string& line) const {
    if (env_.log) env_.log(line);
}

void WaveSimulator::end_bench() { shared_->stop(); }

void WaveSimulator::on_new_round() {
    shared_->set_truth(letters);
    // A failed write is reported once per new kind of failure; the simulator
    // goes on showing rows either way.
    const std::string& err = ground_truth_error();
    if (!err.empty() && err != last_gt_error_) log("sim_state.json: " + err);
    last_gt_error_ = err;
}

platform::Region WaveSimulator::_canvas_region() {
    tk::call({"update", "idletasks"});
    platform::Region r;
    r.left = static_cast<int>(tk::call({"winfo", "rootx", canvas_}).to_int());
    r.top = static_cast<int>(tk::call({"winfo", "rooty", canvas_}).to_int());
    r.width = static_cast<int>(tk::call({"winfo", "width", canvas_}).to_int());
    r.height = static_cast<int>(tk::call({"winfo", "height", canvas_}).to_int());
    return r;
}

void WaveSimulator::_round_rect(double x0, double y0, double x1, double y1, double r,
                                const std::vector<tk::Obj>& kw) {
    for (std::size_t i = 0; i < kw.size(); i += 2)
        if (kw[i].str() == "-smooth") throw std::invalid_argument("_round_rect: smooth is always set");
    std::vector<tk::Obj> words = {canvas_, "create", "polygon",
                                  x0 + r, y0, x1 - r, y0, x1, y0, x1, y0 + r,
                                  x1, y1 - r, x1, y1, x1 - r, y1, x0 + r, y1,
                                  x0, y1, x0, y1 - r, x0, y0 + r, x0, y0,
                                  "-smooth", 1};
    words.insert(words.end(), kw.begin(), kw.end());
    tk::call(words);
}

void WaveSimulator::draw_frame() {
    const SimFonts& fonts = sim_fonts();
    const double t = wave_time();
    tk::call({canvas_, "delete", "all"});

    tk::call({canvas_, "create", "text", width / 2, 34, "-text", header_text(), "-fill", "#dddddd", "-font",
              font(fonts.serif, 15, true)});

    for (const TilePos& p : _tile_positions()) {
        const double top = wave_top(p.y, p.index, t);
        const bool done = p.index < pointer;
        const bool active = p.index == pointer && (state == STATE_PLAY || state == STATE_FAIL);
        _round_rect(p.x, top, p.x + TILE, top + TILE, 10,
                    {"-fill", active ? ACTIVE_BG : TILE_BG, "-outline", active ? ACTIVE_EDGE : TILE_EDGE, "-width", 2});
        tk::call({canvas_, "create", "text", p.x + TILE / 2.0, top + TILE / 2.0, "-text",
                  letters[static_cast<std::size_t>(p.index)], "-fill", done ? (env_.done_fg.empty() ? DONE_FG : env_.done_fg.c_str()) : LETTER_FG, "-font",
                  font(fonts.serif, 30, true)});
    }

    const int n = static_cast<int>(letters.size());
    const int bar_w = n * TILE + (n - 1) * GAP;
    const int bar_left = static_cast<int>(core::floor_div(width - bar_w, 2));
    const int bar_top = height / 2 + 60;
    tk::call({canvas_, "create", "rectangle", bar_left, bar_top, bar_left + bar_w, bar_top + 8, "-fill", "#333",
              "-outline", ""});
    const double share = n ? static_cast<double>(pointer) / n : 0.0;
    tk::call({canvas_, "create", "rectangle", bar_left, bar_top, bar_left + bar_w * share, bar_top + 8, "-fill",
              BAR_FG, "-outline", ""});

    if (auto b = state_banner())
        tk::call({canvas_, "create", "text", width / 2, height - 26, "-text", b->text, "-fill", b->colour, "-font",
                  font(fonts.sans, 11, true)});

    if (feed())
        tk::call({canvas_, "create", "text", width / 2, 58, "-text",
                  "FEED: เป้าให้ Quorvane จับ (เปลี่ยนแถวอัตโนมัติ)", "-fill", BAR_FG, "-font",
                  font(fonts.mono, 10, true)});

    const bool on = bench();
    const BenchShared::View view = shared_->view();  // one reading per frame
    if (on) {
        const Banner b = bench_banner(view.last);
        tk::call({canvas_, "create", "text", width / 2, 58, "-text", b.text, "-fill", b.colour, "-font",
                  font(fonts.mono, 12, true)});
    }

    const std::string stats = on ? bench_stats_line(view.checks, view.ok)
                                 : play_stats_line(rounds, fails, hits, misses);
    tk::call({canvas_, "create", "text", 8, height - 10, "-anchor", "w", "-text", stats, "-fill", "#888", "-font",
              font(fonts.mono, 9, false)});
}

void WaveSimulator::_tick() {
    // A window destroyed by Escape or by its host ends the chain quietly.
    if (!tk::window_exists(canvas_)) return;
    try {
        draw_frame();
        check_hold();
    } catch (const std::exception& e) {
        // A frame that fails arms no further frame; the error is reported.
        tk::report_background_error(std::string("simulator frame: ") + e.what());
        return;
    }
    frame_timer_.start(1000 / FPS, [this] { _tick(); });
}

void WaveSimulator::_feed_tick() {
    if (!tk::window_exists(root_)) return;
    if (!feed_step()) return;
    feed_timer_.start(FEED_CYCLE_MS, [this] { _feed_tick(); });
}

void WaveSimulator::_start_bench_worker() {
    if (!shared_->on()) return;
    shared_->set_region(_canvas_region());
    worker_started_ = true;

    BenchDeps deps;
    try {
        deps = env_.bench_deps();
    } catch (const std::exception& e) {
        shared_->publish_error(e.what());
        worker_finished_ = true;
        worker_error_ = e.what();
        log(std::string("Benchmark: ") + e.what());
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto shared = shared_;
    // Both callbacks run on the Tk thread; they touch this object only while
    // it still exists and benchmark mode is on.
    auto advance = [this, alive, shared] {
        if (alive.expired() || !shared->on()) return;
        _bench_advance();
    };
    auto finished = [this, alive](const std::string& error) {
        if (alive.expired()) return;
        worker_finished_ = true;
        worker_error_ = error;
    };
    std::thread(run_bench_worker, shared_, std::move(deps), std::move(advance), std::move(finished)).detach();
}

void WaveSimulator::_bench_advance() {
    if (!shared_->on()) return;
    if (!tk::window_exists(canvas_)) return;
    _new_round();
    shared_->set_region(_canvas_region());
    shared_->set_checking();
}

}  // namespace evaluation
