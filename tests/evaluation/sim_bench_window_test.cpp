// The benchmark on a real (virtual) display: the thread grabs the simulator's
// own canvas from the screen, reads it with the row detection, records the read
// in ocr_stats.json against the row on screen, and shows the verdict before the
// next row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/clock.h"
#include "core/random.h"
#include "evaluation/accuracy.h"
#include "evaluation/simulator.h"
#include "platform/capture.h"
#include "test_home.h"
#include "sim_window_helpers.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using evaluation::BenchOutcome;
using evaluation::WaveSimulator;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x;
    return s;
}

// Forwards to the real grabber and remembers every rectangle and frame size.
class RecordingGrabber : public platform::ScreenGrabber {
public:
    RecordingGrabber(std::unique_ptr<platform::ScreenGrabber> real, std::mutex& m,
                     std::vector<platform::Region>& regions)
        : real_(std::move(real)), m_(m), regions_(regions) {}
    core::Result<std::vector<platform::Monitor>> monitors() override { return real_->monitors(); }
    core::Result<cv::Mat> grab(const platform::Region& r) override {
        {
            std::lock_guard<std::mutex> lk(m_);
            regions_.push_back(r);
        }
        return real_->grab(r);
    }

private:
    std::unique_ptr<platform::ScreenGrabber> real_;
    std::mutex& m_;
    std::vector<platform::Region>& regions_;
};

struct Snapshot {
    std::string on_screen;             // the row on screen when the row changed
    evaluation::LastBench shown;       // what the banner showed then
    evaluation::LastBench after;       // and right after the new row
};

class SimBench : public ::testing::Test {
protected:
    static void SetUpTestSuite() { simtest::start_tk("sim_bench_window_test"); }
    void SetUp() override { top = simtest::fresh_toplevel("bench", "+120+120"); }
    void TearDown() override {
        if (sim) sim->end_bench();
        // The thread uses this fixture: let it end first.
        if (sim && sim->bench_worker_started()) simtest::pump_until([&] { return sim->bench_worker_finished(); }, 4000);
        sim.reset();
        if (tk::window_exists(top)) tk::call({"destroy", top});
        tk::update();
    }

    // The real wiring, with the grabber and the posting watched.
    evaluation::SimEnv env() {
        evaluation::SimEnv e;
        e.rng = &rng;
        e.log = [this](const std::string& l) {
            std::lock_guard<std::mutex> lk(m);
            logs.push_back(l);
        };
        e.bench_deps = [this] {
            auto d = evaluation::screen_bench_deps([this](const std::string& l) {
                std::lock_guard<std::mutex> lk(m);
                logs.push_back(l);
            });
            auto real = d.make_grabber;
            d.make_grabber = [this, real]() -> core::Result<std::unique_ptr<platform::ScreenGrabber>> {
                auto g = real();
                if (!g.ok()) return core::fail(g.error());
                return std::unique_ptr<platform::ScreenGrabber>(
                    std::make_unique<RecordingGrabber>(std::move(g.value()), m, regions));
            };
            auto real_read = d.read;
            d.read = [this, real_read](const cv::Mat& frame) {
                {
                    std::lock_guard<std::mutex> lk(m);
                    frames.push_back(frame.clone());
                }
                return real_read(frame);
            };
            d.post = [this](std::function<void()> fn) {
                tk::post([this, fn] {
                    // Row advances only: the thread's end is posted the same way.
                    if (!sim || !sim->bench()) {
                        fn();
                        return;
                    }
                    Snapshot s;
                    if (sim) {
                        s.on_screen = joined(sim->letters);
                        s.shown = sim->last_bench();
                    }
                    fn();
                    if (sim) s.after = sim->last_bench();
                    snapshots.push_back(s);
                });
            };
            return d;
        };
        return e;
    }

    core::Random rng{5};
    std::string top;
    std::unique_ptr<WaveSimulator> sim;
    std::mutex m;
    std::vector<std::string> logs;
    std::vector<platform::Region> regions;
    std::vector<cv::Mat> frames;
    std::vector<Snapshot> snapshots;  // Tk thread only
};

}  // namespace

TEST_F(SimBench, EachCycleReadsTheCanvasOnScreenRecordsItAndShowsTheVerdictFirst) {
    sim = std::make_unique<WaveSimulator>(top, true, false, env());
    ASSERT_TRUE(simtest::pump_until([&] { return snapshots.size() >= 1; }, 20000));
    // Move the window during the next show: the capture after the new row follows it.
    ASSERT_TRUE(simtest::pump_until([&] { return std::holds_alternative<BenchOutcome>(sim->last_bench()); }, 20000));
    tk::call({"wm", "geometry", top, "+300+200"});
    ASSERT_TRUE(simtest::pump_until([&] { return snapshots.size() >= 3; }, 20000));
    sim->end_bench();
    ASSERT_TRUE(simtest::pump_until([&] { return sim->bench_worker_finished(); }, 4000));
    EXPECT_EQ(sim->bench_worker_error(), "");

    for (const Snapshot& s : snapshots) {
        ASSERT_TRUE(std::holds_alternative<BenchOutcome>(s.shown));
        const auto& out = std::get<BenchOutcome>(s.shown);
        EXPECT_EQ(out.truth, s.on_screen);  // the verdict belongs to the row on screen
        EXPECT_TRUE(out.matched.has_value());
        EXPECT_TRUE(std::holds_alternative<evaluation::BenchChecking>(s.after));
    }

    std::lock_guard<std::mutex> lk(m);
    ASSERT_GE(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.cols, 816);
        EXPECT_EQ(f.rows, 300);
        EXPECT_EQ(f.at<cv::Vec3b>(2, 2), cv::Vec3b(20, 20, 20));  // the canvas background, not the desktop
    }
    const platform::Region first = regions.front();
    EXPECT_EQ(first, (platform::Region{120, 120, 816, 300}));
    EXPECT_EQ(regions.back(), (platform::Region{300, 200, 816, 300}));

    // The detection sees the tiles: the reads have the row's length.
    int same_length = 0;
    for (const Snapshot& s : snapshots) {
        const auto& out = std::get<BenchOutcome>(s.shown);
        if (out.got.size() == out.truth.size()) ++same_length;
    }
    EXPECT_GE(same_length, 2);

    // Every counted read is in the statistics.
    const auto stats = evaluation::load_stats();
    EXPECT_EQ(stats["reads"].get<long>(), sim->bench_checks());
    EXPECT_GE(sim->bench_checks(), 3);
}

TEST_F(SimBench, ClosedWithinTheStartDelayStartsNoThread) {
    sim = std::make_unique<WaveSimulator>(top, true, false, env());
    tk::pump(100);
    sim->end_bench();
    const std::string truth = slurp(evaluation::SYNC_PATH());
    tk::pump(1600);
    EXPECT_FALSE(sim->bench_worker_started());
    EXPECT_FALSE(fs::exists(evaluation::STATS_PATH()));
    EXPECT_EQ(slurp(evaluation::SYNC_PATH()), truth);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(sim->last_bench()));
}

TEST_F(SimBench, ClosedDuringTheShowStartsNoNewRow) {
    sim = std::make_unique<WaveSimulator>(top, true, false, env());
    ASSERT_TRUE(simtest::pump_until([&] { return std::holds_alternative<BenchOutcome>(sim->last_bench()); }, 20000));
    sim->end_bench();
    const auto row = sim->letters;
    const std::string truth = slurp(evaluation::SYNC_PATH());
    ASSERT_TRUE(simtest::pump_until([&] { return sim->bench_worker_finished(); }, 3000));
    tk::pump(300);
    EXPECT_EQ(sim->letters, row);
    EXPECT_EQ(slurp(evaluation::SYNC_PATH()), truth);
    EXPECT_TRUE(snapshots.empty());
    EXPECT_EQ(sim->bench_checks(), 1);
}

TEST_F(SimBench, AGrabberThatCannotOpenShowsItsErrorInsteadOfStarting) {
    auto e = env();
    auto inner = e.bench_deps;
    e.bench_deps = [inner] {
        auto d = inner();
        d.make_grabber = []() -> core::Result<std::unique_ptr<platform::ScreenGrabber>> {
            return core::fail("cannot open display :99");
        };
        return d;
    };
    sim = std::make_unique<WaveSimulator>(top, true, false, e);
    ASSERT_TRUE(simtest::pump_until([&] { return sim->bench_worker_finished(); }, 4000));
    EXPECT_NE(sim->bench_worker_error().find("cannot open display"), std::string::npos);
    sim->_tick();
    std::string banner;
    for (const auto& id : tk::call({sim->canvas(), "find", "all"}).elements()) {
        auto c = tk::call({sim->canvas(), "coords", id}).elements();
        if (c.size() == 2 && c[0].to_double() == 408 && c[1].to_double() == 58)
            banner = tk::call({sim->canvas(), "itemcget", id, "-text"}).str();
    }
    EXPECT_EQ(banner, "[…]  บนจอ: err   อ่านได้: grabber: cannot open display :");
    std::lock_guard<std::mutex> lk(m);
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find("cannot open display :99"), std::string::npos);
    // The window goes on drawing.
    EXPECT_TRUE(tk::window_exists(sim->canvas()));
}
