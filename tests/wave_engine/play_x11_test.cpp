// The engine with the real X11 platform (shared-memory capture, XTest keys,
// the XKB layout switch, the real row reader) against the stand-alone wave
// simulator on the test's own virtual display.
//
// TARNWICK_E2E_ROWS sets the number of rows (20 by default) for a longer run
// by hand.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "detection/detect.h"
#include "e2e.h"
#include "evaluation/accuracy.h"
#include "recognition/glyph.h"
#include "shell/settings.h"
#include "wave_engine/engine.h"
#include "wave_engine/settings_read.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::Region;
using test_support::rows_wanted;
using test_support::wait_for;

// The program folder of this process and of the simulator it starts, set
// before anything asks for it.
const fs::path& home() {
    static const fs::path d = [] {
        std::string tmpl = (fs::temp_directory_path() / "tarnwick-play-XXXXXX").string();
        const char* made = ::mkdtemp(tmpl.data());
        fs::path p = made ? made : "/tmp";
        ::setenv("TARNWICK_HOME", p.c_str(), 1);
        return p;
    }();
    return d;
}
const bool home_set = (home(), true);
// Removed whole when the test program ends. It keeps its own copy of the
// path: the function-local static above may be destroyed first.
struct HomeCleanup {
    fs::path path = home();
    ~HomeCleanup() {
        std::error_code ec;
        if (path != "/tmp") fs::remove_all(path, ec);
    }
} home_cleanup;

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string sh(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The simulator's ground truth as it stands: letters, round and time stamp.
struct Truth {
    std::vector<std::string> letters;
    long round = 0;
    double ts = 0;
};
std::optional<Truth> read_truth() {
    auto j = core::read_json_file(home() / "sim_state.json");
    if (!j || !j.value().is_object()) return std::nullopt;
    try {
        Truth t;
        for (const auto& l : j.value().at("letters")) t.letters.push_back(l.get<std::string>());
        t.round = j.value().at("round").get<long>();
        t.ts = j.value().at("ts").get<double>();
        return t;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Key events as they went out, with the wall time.
class RecordingKeys final : public platform::KeySink {
public:
    explicit RecordingKeys(platform::KeySink& inner) : inner_(inner) {}
    core::Result<void> key_down(std::string_view k) override { return note(k, true, inner_.key_down(k)); }
    core::Result<void> key_up(std::string_view k) override { return note(k, false, inner_.key_up(k)); }
    struct Event {
        std::string key;
        bool down;
        double wall;
    };
    std::vector<Event> events() const {
        std::lock_guard lock(m_);
        return events_;
    }

private:
    core::Result<void> note(std::string_view k, bool down, core::Result<void> r) {
        std::lock_guard lock(m_);
        events_.push_back({std::string(k), down, wall_now()});
        return r;
    }
    platform::KeySink& inner_;
    mutable std::mutex m_;
    std::vector<Event> events_;
};

// Keeps the last frame grabbed, for a look at a wrong read.
class LastFrameGrabber final : public platform::ScreenGrabber {
public:
    explicit LastFrameGrabber(std::unique_ptr<platform::ScreenGrabber> inner) : inner_(std::move(inner)) {}
    core::Result<std::vector<platform::Monitor>> monitors() override { return inner_->monitors(); }
    core::Result<cv::Mat> grab(const Region& r) override {
        auto f = inner_->grab(r);
        if (f) {
            std::lock_guard lock(m());
            last() = f.value().clone();
        }
        return f;
    }
    static std::mutex& m() {
        static std::mutex mu;
        return mu;
    }
    static cv::Mat& last() {
        static cv::Mat f;
        return f;
    }

private:
    std::unique_ptr<platform::ScreenGrabber> inner_;
};

class PlayHost final : public wave_engine::EngineHost {
public:
    void log(const std::string& msg) override {
        std::lock_guard lock(m_);
        logs_.push_back(msg);
        if (std::getenv("TARNWICK_E2E_VERBOSE")) std::fprintf(stderr, "[engine] %s\n", msg.c_str());
    }
    core::Json settings_snapshot() override { return settings; }
    bool show_mask() override { return false; }
    bool close_menu() override { return false; }
    std::optional<int> val_min() override { return 150; }
    std::optional<int> sat_max() override { return 90; }
    core::Result<Region> _capture_region() override { return region; }
    int monitor_idx() override { return 1; }
    void show_overlay(const Region&) override {}
    void hide_overlay() override {}
    void _ask_teach(const cv::Mat&, std::vector<std::string>&, const core::Json&) override {}
    void _check_accuracy(const std::vector<std::string>& letters) override {
        auto r = evaluation::record(letters);
        if (std::getenv("TARNWICK_E2E_VERBOSE") && !r.matched.value_or(true)) {
            static int n = 0;
            std::lock_guard lock(LastFrameGrabber::m());
            std::string name = "/tmp/e2e_wrong_" + std::to_string(++n) + ".png";
            cv::imwrite(name, LastFrameGrabber::last());
            std::fprintf(stderr, "[check] frame in %s\n", name.c_str());
        }
        if (std::getenv("TARNWICK_E2E_VERBOSE"))
            for (const auto& d : r.detail)
                if (!d.ok) std::fprintf(stderr, "[check] %s: %s read as %s\n", d.pos_text().c_str(), d.expected.c_str(),
                                        d.got.c_str());
        std::lock_guard lock(m_);
        checks_.push_back(r.matched);
        if (r.detail.size() == 1 && !r.detail[0].pos) ++length_mismatches_;
    }
    int length_mismatches() const {
        std::lock_guard lock(m_);
        return length_mismatches_;
    }
    bool _hl_confirmed(const std::string&) override { return true; }
    fs::path program_dir() override { return home(); }

    std::vector<std::optional<bool>> checks() const {
        std::lock_guard lock(m_);
        return checks_;
    }
    std::vector<std::string> logs_starting(const std::string& prefix) const {
        std::lock_guard lock(m_);
        std::vector<std::string> out;
        for (const auto& l : logs_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
    int count_logs(const std::string& prefix) const {
        std::lock_guard lock(m_);
        int n = 0;
        for (const auto& l : logs_)
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    core::Json settings = shell::DEFAULTS;
    Region region;

private:
    mutable std::mutex m_;
    std::vector<std::string> logs_;
    std::vector<std::optional<bool>> checks_;
    int length_mismatches_ = 0;
};

// The simulator in a process of its own, moved to (left, top) and focused.
class Simulator {
public:
    explicit Simulator(std::vector<std::string> words) {
        const fs::path exe = core::executable_path().parent_path() / "tarnwick-sim";
        std::vector<std::string> args = {exe.string()};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        id_ = sh("timeout 20 xdotool search --sync --onlyvisible --name '^ZAD Ozav Odudoviri$' | head -n 1");
    }
    ~Simulator() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return pid_ > 0 && !id_.empty(); }
    void place(int left, int top) {
        sh("xdotool windowmove --sync " + id_ + " " + std::to_string(left) + " " + std::to_string(top));
        focus();
    }
    void focus() { sh("xdotool windowfocus --sync " + id_); }
    void unmap() { sh("xdotool windowunmap --sync " + id_); }
    void map() { sh("xdotool windowmap --sync " + id_); }

private:
    pid_t pid_ = 0;
    std::string id_;
};

constexpr int SIM_LEFT = 500, SIM_TOP = 400;
// The tile band of the simulator's canvas: the row bobs between y 122 and 214.
const Region BAND{SIM_LEFT, SIM_TOP + 100, 816, 122};

constexpr int WARM_UP_ROWS = 150;

// Under a sanitizer the reader and the engine run several times slower than
// the game's timing allows: the end-to-end tests are skipped there, and the
// scenario tests on virtual time check the engine under the sanitizers.
using test_support::SLOW_BUILD;


struct Play {
    explicit Play(bool dry, std::vector<std::string> words = {"pale-done"}) : sim(std::move(words)) {
        host.region = BAND;
        host.settings["dry_run"] = dry;
        host.settings["close_menu"] = false;
        host.settings["save_fails"] = false;
        auto d = wave_engine::system_deps();
        if (!d) {
            error = d.error();
            return;
        }
        deps = d.value();
        deps.open_grabber = []() -> core::Result<std::unique_ptr<platform::ScreenGrabber>> {
            auto g = platform::open_screen_grabber();
            if (!g) return core::fail(g.error());
            return std::unique_ptr<platform::ScreenGrabber>(std::make_unique<LastFrameGrabber>(std::move(g).value()));
        };
        keys = std::make_unique<RecordingKeys>(*deps.keys);
        deps.keys = keys.get();
    }
    ~Play() { stop_engine(); }

    // Teaches the template store from rows whose letters are known, as a user
    // would have taught the tool before playing: the reader's fast read trusts
    // templates alone, and a store without a letter reads it as its nearest
    // neighbour.
    //
    // The simulator writes the new row's letters at once and draws the row on
    // its next frame, later still on a loaded machine; a frame grabbed in
    // between shows the old row beside the new letters. Taught as they stand,
    // the old glyphs would go into the store under other letters, and one such
    // template then keeps the true glyphs of its letter out for good (they
    // look like another letter). So a row is taught only from a frame whose
    // glyphs differ from the row taught before it.
    void warm_up(int rows) {
        auto g = platform::open_screen_grabber();
        ASSERT_TRUE(g) << g.error();
        auto& rec = detection::default_recogniser();
        std::vector<cv::Mat> before;  // the glyphs of the row taught last
        auto glyphs_of = [&](const cv::Mat& frame) {
            std::vector<cv::Mat> out;
            cv::Mat gray;
            cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
            for (const auto& b : detection::detect_letters_scoped(frame, 150, 90, false, false, rec).boxes) {
                auto n = rec.glyph_template(gray, b);
                out.push_back(n ? *n : cv::Mat());
            }
            return out;
        };
        auto same_row = [](const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
            if (a.size() != b.size()) return false;
            std::size_t alike = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                alike += !a[i].empty() && !b[i].empty() && recognition::detail::template_score(a[i], b[i]) > 0.95;
            return alike * 2 > a.size();
        };
        int taught = 0, stale = 0;
        for (int i = 0; i < rows; ++i) {
            auto old = read_truth();
            ASSERT_TRUE(old);
            ASSERT_TRUE(deps.keys->key_down("space"));
            ASSERT_TRUE(deps.keys->key_up("space"));
            ASSERT_TRUE(wait_for([&] { auto t = read_truth(); return t && t->ts != old->ts; }, 10.0));
            for (int attempt = 0; attempt < 50; ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                auto t = read_truth();
                auto f = g.value()->grab(BAND);
                ASSERT_TRUE(f && t);
                auto now = glyphs_of(f.value());
                if (now.size() != t->letters.size() || same_row(now, before)) {
                    ++stale;
                    continue;
                }
                auto after = read_truth();
                if (!after || after->ts != t->ts) continue;
                if (detection::learn_from_frame(f.value(), t->letters, 150, 90)) ++taught;
                before = std::move(now);
                break;
            }
        }
        std::printf("warm-up: %d of %d rows taught; %d frames passed over (another row, or not boxed whole)\n",
                    taught, rows, stale);
        EXPECT_GE(taught * 2, rows) << "the rows of the simulator could not be taught";
    }

    // Puts the simulator into its fail state with a wrong letter, as after a
    // missed round, so that the start hold begins a row.
    void fail_the_row() {
        auto t = read_truth();
        ASSERT_TRUE(t && !t->letters.empty());
        std::string wrong = t->letters[0] == "Q" ? "z" : "q";
        ASSERT_TRUE(deps.keys->key_down(wrong));
        ASSERT_TRUE(deps.keys->key_up(wrong));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    void start_engine() {
        worker = std::thread([this] {
            try {
                wave_engine::run(host, deps, stop);
            } catch (const std::exception& e) {
                std::lock_guard lock(m);
                error = e.what();
            }
            done = true;
        });
    }
    void stop_engine() {
        stop.request_stop();
        if (worker.joinable()) worker.join();
    }
    std::string engine_error() {
        std::lock_guard lock(m);
        return error;
    }

    Simulator sim;
    PlayHost host;
    wave_engine::EngineDeps deps;
    std::unique_ptr<RecordingKeys> keys;
    core::StopToken stop;
    std::thread worker;
    std::atomic<bool> done{false};
    std::mutex m;
    std::string error;
};

TEST(Play, DryRunReadsRowsRight) {
    if (SLOW_BUILD) GTEST_SKIP() << "the game's timing cannot hold under a sanitizer";
    Play p(true);
    ASSERT_TRUE(p.sim.ok());
    ASSERT_EQ(p.engine_error(), "");
    p.sim.place(SIM_LEFT, SIM_TOP);
    p.warm_up(WARM_UP_ROWS);
    p.start_engine();
    const int want = rows_wanted();
    for (int i = 0; i < want; ++i) {
        ASSERT_TRUE(wait_for([&] { return static_cast<int>(p.host.checks().size()) > i || p.done; }, 60.0))
            << "row " << i << " was not read";
        ASSERT_FALSE(p.done) << p.engine_error();
        // The next row, then the row out of sight for a moment: a dry run reads
        // again only after two passes without a row.
        ASSERT_TRUE(p.deps.keys->key_down("space"));
        ASSERT_TRUE(p.deps.keys->key_up("space"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.sim.unmap();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        p.sim.map();
        p.sim.focus();
    }
    p.stop_engine();
    auto checks = p.host.checks();
    int right = 0, scored = 0;
    for (int i = 0; i < want; ++i) {
        scored += checks[static_cast<std::size_t>(i)].has_value();
        right += checks[static_cast<std::size_t>(i)].value_or(false);
    }
    std::printf("dry run: %d of %d rows read right\n", right, want);
    RecordProperty("rows_read_right", right);
    // One read per row, each met a fresh ground truth and so reached the
    // statistics, and none left a slot out: a row is read whole or not at all.
    EXPECT_EQ(scored, want);
    EXPECT_EQ(p.host.length_mismatches(), 0);
    // At least 19 rows in 20 read right.
    EXPECT_GE(right * 20, want * 19);
    EXPECT_EQ(p.engine_error(), "");
}

TEST(Play, PlaysRowsWithinTheBudget) {
    if (SLOW_BUILD) GTEST_SKIP() << "the game's timing cannot hold under a sanitizer";
    Play p(false);
    ASSERT_TRUE(p.sim.ok());
    ASSERT_EQ(p.engine_error(), "");
    p.sim.place(SIM_LEFT, SIM_TOP);
    p.warm_up(WARM_UP_ROWS);
    p.fail_the_row();
    const int want = rows_wanted();
    std::vector<Truth> rows;
    auto first = read_truth();
    ASSERT_TRUE(first);
    p.start_engine();
    // Every new row rewrites the ground truth; its round goes up by one only
    // when the row before it was typed in full.
    double last_ts = first->ts;
    wait_for(
        [&] {
            auto t = read_truth();
            if (t && t->ts != last_ts) {
                last_ts = t->ts;
                rows.push_back(*t);
            }
            return static_cast<int>(rows.size()) > want || p.done;
        },
        30.0 * want);
    p.stop_engine();
    ASSERT_EQ(p.engine_error(), "");
    ASSERT_GT(static_cast<int>(rows.size()), want) << "only " << rows.size() << " rows started";

    // A row's time: from its start to the key down of its last letter (the
    // simulator counts the row there). Letters are the short presses; the
    // start key is held 0.8 s.
    auto events = p.keys->events();
    std::vector<std::pair<double, double>> presses;  // down, up
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].down) continue;
        for (std::size_t j = i + 1; j < events.size(); ++j)
            if (!events[j].down && events[j].key == events[i].key) {
                if (events[j].wall - events[i].wall < 0.3) presses.emplace_back(events[i].wall, events[j].wall);
                break;
            }
    }
    // The rows as the engine read them, in order: one read per row.
    std::vector<std::string> reads;
    for (const auto& l : p.host.logs_starting("ตรวจจับได้: ")) {
        std::string letters;
        for (char c : l.substr(0, l.find("  →")))
            if (c != ' ') letters += c;
        reads.push_back(letters);
    }
    int passed = 0, in_time = 0, read_right = 0, right_but_lost = 0;
    for (int k = 0; k < want; ++k) {
        const Truth& row = rows[static_cast<std::size_t>(k)];
        const Truth& next = rows[static_cast<std::size_t>(k) + 1];
        bool ok = next.round == row.round + 1;
        passed += ok;
        int seen = 0;
        double end = 0;
        for (const auto& pr : presses)
            if (pr.first > row.ts && pr.first < next.ts && ++seen == static_cast<int>(row.letters.size())) end = pr.first;
        bool timely = ok && end > 0 && end - row.ts <= 7.0;
        in_time += timely;
        std::string truth;
        for (const auto& l : row.letters) truth += l;
        bool right = k < static_cast<int>(reads.size()) && reads[static_cast<std::size_t>(k)] == truth;
        read_right += right;
        if (right && !ok) ++right_but_lost;
        if (std::getenv("TARNWICK_E2E_VERBOSE"))
            std::fprintf(stderr, "row %d: %s read %s, %s, %.2f s\n", k, truth.c_str(),
                         k < static_cast<int>(reads.size()) ? reads[static_cast<std::size_t>(k)].c_str() : "-",
                         ok ? "passed" : "failed", end > 0 ? end - row.ts : -1.0);
    }
    std::printf("play: %d of %d rows passed, %d within 7 s; %d read right\n", passed, want, in_time, read_right);
    RecordProperty("rows_passed", passed);
    RecordProperty("rows_in_time", in_time);
    RecordProperty("rows_read_right", read_right);
    // At least 19 rows in 20 passed inside the budget, and a row read right is
    // always typed in full.
    EXPECT_GE(in_time * 20, want * 19);
    EXPECT_EQ(right_but_lost, 0);
}

// With typed letters drawn in the simulator's own green, which is no glyph
// ink, the recount before a key sees the row shrink and typing stops.
TEST(Play, GreenTypedLettersStopTheTypingAtTheAbortRule) {
    if (SLOW_BUILD) GTEST_SKIP() << "the game's timing cannot hold under a sanitizer";
    Play p(false, {});
    ASSERT_TRUE(p.sim.ok());
    p.host.settings["repress_start"] = false;
    p.sim.place(SIM_LEFT, SIM_TOP);
    p.fail_the_row();
    auto before = read_truth();
    ASSERT_TRUE(before);
    const long start_round = before->round;
    p.start_engine();
    EXPECT_TRUE(wait_for(
        [&] { return p.host.count_logs("มินิเกมจบก่อนกดครบ — หยุดกด (กันปุ่มลงโลกเกม เช่น i เปิดกระเป๋า)") > 0 || p.done; },
        60.0));
    p.stop_engine();
    EXPECT_EQ(p.engine_error(), "");
    EXPECT_EQ(p.host.count_logs("มินิเกมจบก่อนกดครบ"), 1);
    // The row was not finished: the round count did not move.
    auto t = read_truth();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->round, start_round);
}

}  // namespace
