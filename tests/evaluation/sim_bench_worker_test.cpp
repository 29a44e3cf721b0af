// The benchmark thread's cycle with a scripted screen, reader and statistics:
// what it shows, what it counts, and how it goes on or stops after errors.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "core/clock.h"
#include "evaluation/bench_worker.h"
#include "platform/fake/fake_screen.h"

using evaluation::BenchOutcome;
using evaluation::BenchShared;

namespace {

using Letters = std::vector<std::optional<std::string>>;

struct Step {
    std::vector<std::string> truth;          // the row on screen for this cycle
    std::function<Letters()> read;           // what the reader gives (may throw)
    std::optional<std::string> grab_error;   // the grab fails with this text
};

// Runs the worker on the test's thread: posted functions run at once, and each
// row advance moves to the next scripted row (the last one stops the mode).
struct Harness {
    core::VirtualClock clock{100.0};
    platform::fake::FakeScreen screen{clock};
    std::shared_ptr<BenchShared> shared = std::make_shared<BenchShared>(true);
    std::vector<Step> steps;
    std::size_t at = 0;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> recorded;  // (read, truth)
    std::vector<BenchShared::View> at_advance;  // what was shown when the row changed
    std::vector<std::string> logs;
    std::optional<std::string> finished;
    int advances = 0;

    Harness() { screen.replay({cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(20, 20, 20))}); }

    void load(std::size_t i) {
        shared->set_truth(steps[i].truth);
        shared->set_region({40, 40, 816, 300});
        screen.set_grab_failure(steps[i].grab_error);
    }

    void run() {
        load(0);
        evaluation::BenchDeps deps;
        deps.make_grabber = screen.factory();
        deps.read = [this](const cv::Mat& frame) {
            EXPECT_EQ(frame.cols, 816);
            EXPECT_EQ(frame.rows, 300);
            return steps[at].read();
        };
        deps.record = [this](const std::vector<std::string>& read, const std::vector<std::string>& truth) {
            recorded.emplace_back(read, truth);
            return std::optional<bool>(read == truth);
        };
        deps.post = [](std::function<void()> fn) { fn(); };
        deps.log = [this](const std::string& l) { logs.push_back(l); };
        deps.clock = &clock;
        auto advance = [this] {
            ++advances;
            at_advance.push_back(shared->view());
            if (++at >= steps.size()) {
                shared->stop();
                return;
            }
            load(at);
            shared->set_checking();
        };
        evaluation::run_bench_worker(shared, deps, advance, [this](const std::string& e) { finished = e; });
    }
};

Letters letters(const std::string& s) {
    Letters out;
    for (char c : s) out.emplace_back(std::string(1, c));
    return out;
}

}  // namespace

TEST(SimBenchWorker, EachCycleReadsCountsAndShowsTheVerdictBeforeTheNextRow) {
    Harness h;
    h.steps = {
        {{"K", "Q", "A", "D"}, [] { return letters("KQAD"); }, {}},
        {{"K", "Q", "A", "D", "M"}, [] { return letters("KQBDM"); }, {}},      // one letter wrong
        {{"A", "B", "C", "D", "E"}, [] { return Letters{}; }, {}},            // no tile found
        {{"A", "B", "C", "D", "E"}, [] { return Letters{"A", std::nullopt, "C", "", "E"}; }, {}},  // unread boxes dropped
        {{"Z", "Z", "Z", "Z", "Z"}, [] { return letters("ZZZZZ"); }, {}},
    };
    const double start = h.clock.now();
    h.run();

    ASSERT_EQ(h.recorded.size(), 5u);
    EXPECT_EQ(h.recorded[0].second, (std::vector<std::string>{"K", "Q", "A", "D"}));
    EXPECT_EQ(h.recorded[2].first, std::vector<std::string>{});
    EXPECT_EQ(h.recorded[3].first, (std::vector<std::string>{"A", "C", "E"}));

    ASSERT_EQ(h.at_advance.size(), 5u);
    // Each row's verdict is on screen when the row changes.
    const BenchOutcome expected[] = {
        {true, "KQAD", "KQAD"},
        {false, "KQADM", "KQBDM"},
        {false, "ABCDE", "(ว่าง)"},
        {false, "ABCDE", "ACE"},
        {true, "ZZZZZ", "ZZZZZ"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(std::holds_alternative<BenchOutcome>(h.at_advance[i].last));
        EXPECT_EQ(std::get<BenchOutcome>(h.at_advance[i].last), expected[i]);
        EXPECT_EQ(h.at_advance[i].checks, static_cast<long>(i + 1));
    }
    EXPECT_EQ(h.shared->view().ok, 2);
    EXPECT_EQ(h.shared->view().checks, 5);
    // Settle 0.2 s, then 1.3 s shown and 0.2 s settle per cycle (the last cycle
    // ends at its show when the mode is off).
    EXPECT_NEAR(h.clock.now() - start, 0.2 + 4 * 1.5 + 1.3, 1e-9);
    EXPECT_EQ(h.finished, std::optional<std::string>(""));
    // Every grab took the canvas's rectangle.
    for (const auto& r : h.screen.grabbed()) EXPECT_EQ(r, (platform::Region{40, 40, 816, 300}));
}

TEST(SimBenchWorker, ReadAndGrabErrorsAreShownAndTheLoopGoesOn) {
    Harness h;
    const std::string long_text = "detection failed: the frame has no usable row at all";
    h.steps = {
        {{"A", "B", "C", "D", "E"}, [&]() -> Letters { throw std::runtime_error(long_text); }, {}},
        {{"A", "B", "C", "D", "E"}, [] { return letters("ABCDE"); }, std::string("screen went away")},
        {{"A", "B", "C", "D", "E"}, []() -> Letters { throw 42; }, {}},
        {{"A", "B", "C", "D", "E"}, [] { return letters("ABCDE"); }, {}},
    };
    h.run();
    ASSERT_EQ(h.at_advance.size(), 4u);
    EXPECT_EQ(std::get<BenchOutcome>(h.at_advance[0].last),
              (BenchOutcome{std::nullopt, "err", long_text.substr(0, 30)}));
    EXPECT_EQ(std::get<BenchOutcome>(h.at_advance[1].last).truth, "err");
    EXPECT_NE(std::get<BenchOutcome>(h.at_advance[1].last).got.find("screen went away"), std::string::npos);
    EXPECT_EQ(std::get<BenchOutcome>(h.at_advance[2].last), (BenchOutcome{std::nullopt, "err", "unknown error"}));
    // Failed reads are not counted; the read after them is.
    EXPECT_EQ(h.at_advance[2].checks, 0);
    EXPECT_EQ(h.shared->view().checks, 1);
    EXPECT_EQ(h.shared->view().ok, 1);
    EXPECT_EQ(h.recorded.size(), 1u);
    EXPECT_EQ(h.logs.size(), 3u);
    EXPECT_EQ(h.finished, std::optional<std::string>(""));
}

TEST(SimBenchWorker, ALastingReadErrorIsShownEachCycleButLoggedOnce) {
    Harness h;
    auto fails = []() -> Letters { throw std::runtime_error("no OCR engine"); };
    h.steps = {
        {{"A", "B", "C", "D", "E"}, fails, {}},
        {{"A", "B", "C", "D", "E"}, fails, {}},
        {{"A", "B", "C", "D", "E"}, fails, {}},
        {{"A", "B", "C", "D", "E"}, [] { return letters("ABCDE"); }, {}},
        {{"A", "B", "C", "D", "E"}, fails, {}},  // back after a good read: told again
    };
    h.run();
    ASSERT_EQ(h.at_advance.size(), 5u);
    for (std::size_t i : {0u, 1u, 2u, 4u})
        EXPECT_EQ(std::get<BenchOutcome>(h.at_advance[i].last), (BenchOutcome{std::nullopt, "err", "no OCR engine"}));
    EXPECT_EQ(h.logs, (std::vector<std::string>{"Benchmark: no OCR engine", "Benchmark: no OCR engine"}));
}

TEST(SimBenchWorker, AGrabberThatCannotOpenStopsTheThreadWithItsErrorShown) {
    Harness h;
    h.steps = {{{"A", "B", "C", "D", "E"}, [] { return letters("ABCDE"); }, {}}};
    h.screen.set_open_failure("cannot open display");
    h.run();
    EXPECT_EQ(h.advances, 0);
    const auto v = h.shared->view();
    ASSERT_TRUE(std::holds_alternative<BenchOutcome>(v.last));
    EXPECT_EQ(std::get<BenchOutcome>(v.last).truth, "err");
    EXPECT_EQ(std::get<BenchOutcome>(v.last).got, "grabber: cannot open display");
    ASSERT_TRUE(h.finished);
    EXPECT_NE(h.finished->find("cannot open display"), std::string::npos);
    EXPECT_TRUE(h.recorded.empty());
}

TEST(SimBenchWorker, EndedModeStartsNoReadAndAStopDuringTheShowStartsNoRow) {
    {
        Harness h;
        h.steps = {{{"A", "B", "C", "D", "E"}, [] { return letters("ABCDE"); }, {}}};
        h.shared->stop();
        h.run();
        EXPECT_TRUE(h.recorded.empty());
        EXPECT_EQ(h.advances, 0);
    }
    {
        Harness h;
        // The mode ends while the first verdict is shown.
        h.steps = {{{"A", "B", "C", "D", "E"}, [&] {
                        h.shared->stop();
                        return letters("ABCDE");
                    },
                    {}}};
        h.run();
        EXPECT_EQ(h.recorded.size(), 1u);  // the read in progress is completed and counted
        EXPECT_EQ(h.shared->view().checks, 1);
        EXPECT_EQ(h.advances, 0);
        EXPECT_EQ(h.finished, std::optional<std::string>(""));
    }
}

TEST(SimBenchWorker, DebugLineOnlyWithSimDebug) {
    for (const char* value : {"", "1"}) {
        SCOPED_TRACE(value);
        ::setenv("SIM_DEBUG", value, 1);
        Harness h;
        h.steps = {{{"K", "Q", "A", "D", "M"}, [] { return letters("KQBD"); }, {}}};
        testing::internal::CaptureStdout();
        h.run();
        const std::string out = testing::internal::GetCapturedStdout();
        if (*value)
            EXPECT_EQ(out, "truth=KQADM(5)  read=KQBD(4)  match=False\n");
        else
            EXPECT_EQ(out, "");
    }
    ::unsetenv("SIM_DEBUG");
}

TEST(SimBenchWorker, FirstCharsCutsWholeCharacters) {
    EXPECT_EQ(evaluation::first_chars("abc", 30), "abc");
    EXPECT_EQ(evaluation::first_chars("abcdef", 3), "abc");
    EXPECT_EQ(evaluation::first_chars("ว่างเปล่า", 2), "ว่");
    EXPECT_EQ(evaluation::first_chars("", 5), "");
}
