#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "core/clock.h"
#include "core/random.h"
#include "core/result.h"
#include "core/thread_pool.h"

namespace {

TEST(ThreadPool, ResultsInSubmissionOrder) {
    core::ThreadPool pool(4);
    std::vector<int> items(64);
    for (int i = 0; i < 64; ++i) items[static_cast<std::size_t>(i)] = i;
    auto out = pool.map(items, [](const int& i) {
        // Early items finish last.
        std::this_thread::sleep_for(std::chrono::microseconds((64 - i) * 50));
        return i * i;
    });
    ASSERT_EQ(out.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], i * i);
    // No job, one job, and more jobs than workers queued at once, twice over.
    EXPECT_TRUE(pool.map(std::vector<int>{}, [](const int& i) { return i; }).empty());
    EXPECT_EQ(pool.map(std::vector<int>{7}, [](const int& i) { return i + 1; }), std::vector<int>{8});
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(pool.map(std::vector<int>{1, 2, 3, 4, 5, 6}, [](const int& i) { return -i; }),
                  (std::vector<int>{-1, -2, -3, -4, -5, -6}));
}

TEST(ThreadPool, RunsInParallelAndRethrows) {
    core::ThreadPool pool(4);
    std::atomic<int> running{0}, peak{0};
    std::vector<int> items(8, 0);
    pool.map(items, [&](const int&) {
        int now = ++running;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        return 0;
    });
    EXPECT_GT(peak.load(), 1);
    EXPECT_THROW(pool.map(items, [](const int&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_GE(core::default_worker_count(), 1);
}

TEST(Clock, VirtualSleepsAdvanceAndStop) {
    core::VirtualClock c(100.0, 5000.0);
    EXPECT_EQ(c.now(), 100.0);
    EXPECT_EQ(c.wall(), 5000.0);
    EXPECT_FALSE(c.sleep(0.25));
    EXPECT_DOUBLE_EQ(c.now(), 100.25);
    c.advance(1.0);
    EXPECT_DOUBLE_EQ(c.wall(), 5001.25);
    core::StopToken tok;
    tok.request_stop();
    EXPECT_TRUE(c.sleep(5.0, &tok));
    EXPECT_DOUBLE_EQ(c.now(), 101.25);  // a stopped wait does not pass time
}

TEST(Clock, StopCutsRealWaitShort) {
    core::StopToken tok;
    auto t0 = std::chrono::steady_clock::now();
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tok.request_stop();
    });
    EXPECT_TRUE(core::steady_clock().sleep(30.0, &tok));
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(Clock, HugeAndNonNumberWaits) {
    // A wait far beyond the clock's range still waits, until the stop.
    for (double secs : {1e300, std::numeric_limits<double>::infinity()}) {
        core::StopToken tok;
        std::atomic<bool> returned{false}, result{false};
        std::thread t([&] {
            result = core::steady_clock().sleep(secs, &tok);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned.load()) << secs;
        tok.request_stop();
        t.join();
        EXPECT_TRUE(result.load()) << secs;
    }
    // Nothing to wait for: back at once, with or without a token.
    core::StopToken tok;
    auto t0 = std::chrono::steady_clock::now();
    for (double secs : {std::nan(""), -1e300, 0.0}) {
        EXPECT_FALSE(core::steady_clock().sleep(secs, &tok)) << secs;
        EXPECT_FALSE(core::steady_clock().sleep(secs)) << secs;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Random, SeededAndInRange) {
    core::Random a(42), b(42);
    for (int i = 0; i < 100; ++i) {
        double u = a.uniform(0.08, 0.2);
        EXPECT_EQ(u, b.uniform(0.08, 0.2));
        EXPECT_GE(u, 0.08);
        EXPECT_LT(u, 0.2);
        auto k = a.randint(3, 5);
        b.randint(3, 5);
        EXPECT_GE(k, 3);
        EXPECT_LE(k, 5);
    }
    EXPECT_EQ(a.gauss(1, 0.1), b.gauss(1, 0.1));
}

TEST(Result, ValueAndError) {
    core::Result<int> good(3);
    core::Result<int> bad(core::fail("nope"));
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 3);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "nope");
    EXPECT_EQ(bad.value_or(7), 7);
    EXPECT_THROW((void)bad.value(), std::runtime_error);
    core::Result<void> v;
    EXPECT_TRUE(v.ok());
}

}  // namespace

#include "core/utf8.h"

namespace {

TEST(Utf8, DecodeEncodeAndSplit) {
    const std::string text = "aé\xE0\xB8\x81\xF0\x9F\x98\x80";  // a, é, Thai ko kai, an emoji
    const std::vector<char32_t> cps{U'a', U'é', U'\u0E01', U'\U0001F600'};
    EXPECT_EQ(core::utf8_decode(text), cps);
    std::string back;
    for (char32_t c : cps) back += core::utf8_encode(c);
    EXPECT_EQ(back, text);
    EXPECT_EQ(core::utf8_chars(text), (std::vector<std::string>{"a", "é", "\xE0\xB8\x81", "\xF0\x9F\x98\x80"}));
    // Stray and cut-short bytes stand alone and never merge into a letter.
    EXPECT_EQ(core::utf8_decode("\xC3" "A\xE0\xB8"), (std::vector<char32_t>{0xFFFD, U'A', 0xFFFD, 0xFFFD}));
    EXPECT_EQ(core::utf8_chars("\xFF" "b"), (std::vector<std::string>{"\xFF", "b"}));
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    EXPECT_EQ(core::utf8_decode("\xC1\x81"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
    EXPECT_EQ(core::utf8_decode("\xC0\xAF"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
    EXPECT_EQ(core::utf8_decode("\xED\xA0\x80").size(), 3u);
    EXPECT_EQ(core::utf8_decode("\xF4\x90\x80\x80").front(), char32_t{0xFFFD});
}

}  // namespace
