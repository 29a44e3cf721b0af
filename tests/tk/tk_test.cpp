#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "tk/tk.h"

namespace {

class TkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tk::init("tk_tests"); }
};

TEST_F(TkTest, OutsideTextStaysText) {
    tk::set_var("x", "secret");
    std::string w = tk::unique_path(".", "label");
    tk::call({"label", w});
    const std::string texts[] = {"[exit 3]", "$x", "{", "\"", "}", "a\\", "สวัสดี ทดสอบ", "[set x 1]; exit"};
    for (const auto& t : texts) {
        tk::call({w, "configure", "-text", t});
        EXPECT_EQ(tk::call({w, "cget", "-text"}).str(), t);
        tk::call({"wm", "title", ".", t});
        EXPECT_EQ(tk::call({"wm", "title", "."}).str(), t);
    }
    EXPECT_EQ(tk::get_var("x").str(), "secret");
    tk::call({"destroy", w});
}

TEST_F(TkTest, CommandsTakeArgumentsAndReturn) {
    std::vector<std::string> seen;
    tk::Command cmd([&](const std::vector<tk::Obj>& a) -> tk::Obj {
        for (const auto& o : a) seen.push_back(o.str());
        return tk::Obj(static_cast<long long>(a.size()) * 10);
    });
    tk::Obj r = tk::call({cmd.name(), "one", 2, 3.5, tk::Obj::list({"a b", "c"})});
    EXPECT_EQ(r.to_int(), 40);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "one");
    EXPECT_EQ(seen[1], "2");
    EXPECT_EQ(seen[2], "3.5");
    EXPECT_EQ(seen[3], "{a b} c");
    std::string name = cmd.name();
    { tk::Command moved = std::move(cmd); }
    EXPECT_THROW(tk::call({name}), tk::TclError);  // deleted with its owner
}

TEST_F(TkTest, ErrorsCarryTclMessage) {
    try {
        tk::call({"no_such_command_here", "x"});
        FAIL();
    } catch (const tk::TclError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid command name \"no_such_command_here\""), std::string::npos);
    }
    tk::Command thrower([](const std::vector<tk::Obj>&) -> tk::Obj { throw std::runtime_error("from c++"); });
    try {
        tk::call({thrower.name()});
        FAIL();
    } catch (const tk::TclError& e) {
        EXPECT_STREQ(e.what(), "from c++");
    }
}

TEST_F(TkTest, PostsRunOnceInOrderPerThread) {
    constexpr int kThreads = 8, kPosts = 1000;
    std::vector<std::vector<int>> got(kThreads);
    std::atomic<int> off_thread{0};
    const auto tk_thread = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                tk::post([&, t, i] {
                    if (std::this_thread::get_id() != tk_thread) ++off_thread;
                    got[static_cast<std::size_t>(t)].push_back(i);
                });
        });
    }
    for (auto& th : threads) th.join();
    for (int spins = 0; spins < 2000; ++spins) {
        tk::update();
        std::size_t total = 0;
        for (auto& g : got) total += g.size();
        if (total == kThreads * kPosts) break;
        tk::pump(5);
    }
    EXPECT_EQ(off_thread.load(), 0);
    for (const auto& g : got) {
        ASSERT_EQ(g.size(), static_cast<std::size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i) EXPECT_EQ(g[static_cast<std::size_t>(i)], i);
    }
}

TEST_F(TkTest, PhotoReadsBackPixels) {
    cv::Mat m(2, 3, CV_8UC3);
    m.at<cv::Vec3b>(0, 0) = {255, 0, 0};    // blue
    m.at<cv::Vec3b>(0, 1) = {0, 255, 0};    // green
    m.at<cv::Vec3b>(0, 2) = {0, 0, 255};    // red
    m.at<cv::Vec3b>(1, 0) = {10, 20, 30};
    m.at<cv::Vec3b>(1, 1) = {0, 0, 0};
    m.at<cv::Vec3b>(1, 2) = {255, 255, 255};
    tk::Photo p(m);
    EXPECT_EQ(tk::call({"image", "width", p.name()}).to_int(), 3);
    EXPECT_EQ(tk::call({"image", "height", p.name()}).to_int(), 2);
    EXPECT_EQ(tk::call({p.name(), "get", 0, 0}).str(), "0 0 255");
    EXPECT_EQ(tk::call({p.name(), "get", 1, 0}).str(), "0 255 0");
    EXPECT_EQ(tk::call({p.name(), "get", 2, 0}).str(), "255 0 0");
    EXPECT_EQ(tk::call({p.name(), "get", 0, 1}).str(), "30 20 10");

    std::string top = tk::unique_path(".", "top");
    tk::call({"toplevel", top});
    std::string owned = tk::photo_for_window(m, top);
    EXPECT_NE(tk::call({"image", "names"}).str().find(owned), std::string::npos);
    tk::call({"destroy", top});
    tk::update();
    EXPECT_EQ(tk::call({"image", "names"}).str().find(owned), std::string::npos);
}

TEST_F(TkTest, TimersFireAndCancel) {
    int fired = 0, cancelled = 0;
    tk::after(1, [&] { ++fired; });
    auto id = tk::after(1, [&] { ++cancelled; });
    tk::cancel(id);
    {
        tk::Timer t;
        t.start(1, [&] { ++cancelled; });
    }  // destroyed before it fires
    tk::Timer kept;
    kept.start(1, [&] { ++fired; });
    tk::pump(50);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(kept.pending());
}

TEST_F(TkTest, BindingsReceiveEventsAndDieWithWindow) {
    std::string top = tk::unique_path(".", "top");
    tk::call({"toplevel", top});
    tk::update();
    std::string seen;
    int calls = 0;
    tk::bind(top, "<<Poke>>", [&](const tk::Event& e) {
        seen = e.widget;
        ++calls;
        return false;
    });
    tk::bind(top, "<<Poke>>", [&](const tk::Event&) {
        ++calls;  // appended, not replacing
        return true;
    });
    tk::call({"event", "generate", top, "<<Poke>>"});
    EXPECT_EQ(seen, top);
    EXPECT_EQ(calls, 2);
    auto before = tk::call({"info", "commands", "::tw_bind*"}).elements().size();
    tk::call({"destroy", top});
    auto after = tk::call({"info", "commands", "::tw_bind*"}).elements().size();
    EXPECT_EQ(before - after, 2u);
}

TEST_F(TkTest, CallbackMayDestroyItsOwnWindow) {
    std::string top = tk::unique_path(".", "top");
    tk::call({"toplevel", top});
    std::string b = top + ".b";
    auto state = std::make_shared<std::string>("alive");
    std::string cmd = tk::create_command(
        [top, state](const std::vector<tk::Obj>&) -> tk::Obj {
            tk::call({"destroy", top});  // deletes this very command
            *state += " after";          // the captured values must still be there
            return tk::Obj(*state);
        },
        top, "self");
    tk::call({"button", b, "-command", cmd});
    EXPECT_EQ(tk::call({b, "invoke"}).str(), "alive after");
    EXPECT_FALSE(tk::window_exists(top));
}

TEST_F(TkTest, BackgroundErrorsGoToHandler) {
    std::string got;
    tk::set_background_error_handler([&](const std::string& m) { got = m; });
    tk::post([] { throw std::runtime_error("posted failure"); });
    tk::pump(30);
    EXPECT_EQ(got, "posted failure");
    tk::Command bad([](const std::vector<tk::Obj>&) -> tk::Obj { throw std::runtime_error("in callback"); });
    tk::call({"after", 0, bad.name()});
    tk::pump(30);
    EXPECT_EQ(got, "in callback");
    tk::set_background_error_handler(nullptr);
}

// Tk waits for a new toplevel's map with a loop of its own that services
// window events alone; a posted function that ran there could destroy the
// window under Tk's feet. Posts wait for the event loop proper.
TEST_F(TkTest, PostsNeverRunInsideTkItsOwnMapWait) {
    for (int round = 0; round < 3; ++round) {
        std::string top = tk::unique_path(".", "mapped");
        std::atomic<bool> ran{false};
        std::string mapped_when_run;
        tk::Command queue_close([&, top](const std::vector<tk::Obj>&) -> tk::Obj {
            tk::post([&, top] {
                mapped_when_run = tk::call({"winfo", "ismapped", top}).str();
                tk::call({"destroy", top});
                ran = true;
            });
            return {};
        });
        // Idle tasks run in order: the post is queued just before Tk maps the
        // toplevel made after it.
        tk::call({"after", "idle", queue_close.name()});
        tk::call({"toplevel", top});
        tk::pump(30);
        EXPECT_TRUE(ran) << round;
        EXPECT_EQ(mapped_when_run, "1") << round;
        EXPECT_FALSE(tk::window_exists(top)) << round;
    }
}

}  // namespace
