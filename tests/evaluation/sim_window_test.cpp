// The simulator's window on a real (virtual) display: drawing of each state,
// the round machine driven by key events sent through XTest, feed mode and the
// stand-alone program.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/random.h"
#include "evaluation/simulator.h"
#include "recognition/npz.h"
#include "recognition/template_store.h"
#include "test_home.h"
#include "sim_window_helpers.h"
#include "tk/tk.h"

extern char** environ;

namespace fs = std::filesystem;
using evaluation::WaveSimulator;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sends keys through XTest with xdotool (the display is the test's own).
void xdo(const std::string& args) {
    const std::string cmd = "xdotool " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

struct Item {
    std::string type;
    std::vector<double> coords;
    std::string text, fill, outline, font, anchor;
};

std::vector<Item> items(const std::string& canvas) {
    std::vector<Item> out;
    for (const auto& id : tk::call({canvas, "find", "all"}).elements()) {
        Item it;
        it.type = tk::call({canvas, "type", id}).str();
        for (const auto& c : tk::call({canvas, "coords", id}).elements()) it.coords.push_back(c.to_double());
        it.fill = tk::call({canvas, "itemcget", id, "-fill"}).str();
        if (it.type != "text") it.outline = tk::call({canvas, "itemcget", id, "-outline"}).str();
        if (it.type == "text") {
            it.text = tk::call({canvas, "itemcget", id, "-text"}).str();
            it.font = tk::call({canvas, "itemcget", id, "-font"}).str();
            it.anchor = tk::call({canvas, "itemcget", id, "-anchor"}).str();
        }
        out.push_back(it);
    }
    return out;
}

std::vector<Item> of_type(const std::vector<Item>& all, const std::string& type) {
    std::vector<Item> out;
    for (const auto& i : all)
        if (i.type == type) out.push_back(i);
    return out;
}

const Item* text_at(const std::vector<Item>& all, double x, double y) {
    for (const auto& i : all)
        if (i.type == "text" && i.coords.size() == 2 && i.coords[0] == x && i.coords[1] == y) return &i;
    return nullptr;
}

class SimWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { simtest::start_tk("sim_window_test"); }
    void SetUp() override { top = simtest::fresh_toplevel("simtop", "+40+40"); }
    void TearDown() override {
        sim.reset();
        if (tk::window_exists(top)) tk::call({"destroy", top});
        tk::update();
    }
    WaveSimulator& make(bool bench = false, bool feed = false, std::optional<bool> bench_ok = std::nullopt) {
        evaluation::SimEnv env;
        env.clock = &clock;
        env.rng = &rng;
        env.sync_file = testhome::dir() / "sim_state.json";
        env.bench_ok = bench_ok;
        env.log = [this](const std::string& l) { logs.push_back(l); };
        // No test here reaches the screen wiring; the benchmark has its own tests.
        env.bench_deps = [] { return evaluation::BenchDeps{}; };
        sim = std::make_unique<WaveSimulator>(top, bench, feed, env);
        // Wait until the window is on screen and has the focus.
        EXPECT_TRUE(simtest::pump_until([&] { return tk::call({"winfo", "viewable", sim->canvas()}).to_bool(); }));
        tk::call({"focus", "-force", top});
        tk::pump(50);
        return *sim;
    }
    static void set_row(WaveSimulator& s, std::vector<std::string> row) {
        s.letters = std::move(row);
        s.pointer = 0;
        s.state = WaveSimulator::STATE_PLAY;
    }
    // Sends keys and lets the window handle them.
    void keys(const std::string& args) {
        xdo(args);
        tk::pump(80);
    }

    core::VirtualClock clock{1000.0, 1700000000.5};
    core::Random rng{11};
    std::string top;
    std::unique_ptr<WaveSimulator> sim;
    std::vector<std::string> logs;
};

}  // namespace

TEST_F(SimWindow, TitleAndCanvasFollowTheMode) {
    struct Case {
        bool bench, feed;
        std::optional<bool> ok;
        const char* title;
        bool bench_on;
    };
    const Case cases[] = {
        {false, false, std::nullopt, "ZAD Ozav Odudoviri", false},
        {false, true, std::nullopt, "ZAD Ozav Odudoviri  [FEED]", false},
        {true, false, std::nullopt, "ZAD Ozav Odudoviri  [BENCHMARK]", true},
        {true, true, std::nullopt, "ZAD Ozav Odudoviri  [BENCHMARK]", true},
        {true, false, false, "ZAD Ozav Odudoviri", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto& s = make(c.bench, c.feed, c.ok);
        EXPECT_EQ(tk::call({"wm", "title", top}).str(), c.title);
        EXPECT_EQ(s.bench(), c.bench_on);
        EXPECT_EQ(tk::call({"winfo", "width", s.canvas()}).to_int(), 816);
        EXPECT_EQ(tk::call({"winfo", "height", s.canvas()}).to_int(), 300);
        EXPECT_EQ(tk::call({s.canvas(), "cget", "-background"}).str(), "#141414");
        EXPECT_EQ(tk::call({top, "cget", "-background"}).str(), "#141414");
        TearDown();
        SetUp();
    }
}

TEST_F(SimWindow, PlayFrameAtWaveTimeZero) {
    auto& s = make();
    set_row(s, {"K", "Q", "A", "D", "M"});
    s._tick();
    auto all = items(s.canvas());
    auto polys = of_type(all, "polygon");
    ASSERT_EQ(polys.size(), 5u);
    // Tile 0 at rest top 140 at t = 0; its 12-point outline starts at (x0 + r, y0).
    ASSERT_EQ(polys[0].coords.size(), 24u);
    EXPECT_DOUBLE_EQ(polys[0].coords[0], 230.0);
    EXPECT_DOUBLE_EQ(polys[0].coords[1], 140.0);
    EXPECT_DOUBLE_EQ(polys[4].coords[22], 540.0);
    EXPECT_EQ(polys[0].fill, "#3a1512");  // the first tile is active
    EXPECT_EQ(polys[0].outline, "#c0392b");
    EXPECT_EQ(polys[1].fill, "#0d0d0d");
    EXPECT_EQ(polys[1].outline, "#3a3a3a");

    const Item* header = text_at(all, 408, 34);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text, "Vesk Training  0/5");
    const Item* letter0 = text_at(all, 248, 168);
    ASSERT_TRUE(letter0);
    EXPECT_EQ(letter0->text, "K");
    EXPECT_EQ(letter0->fill, "#f2f2f2");
    EXPECT_EQ(text_at(all, 408, 274), nullptr);  // no banner while playing
    const Item* stats = text_at(all, 8, 290);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->anchor, "w");
    EXPECT_EQ(stats->text, "สำเร็จ 0  |  ล้มเหลว 0  |  แม่น 100%  (ถูก 0 พลาด 0)");
    auto rects = of_type(all, "rectangle");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].coords, (std::vector<double>{220, 210, 596, 218}));
    EXPECT_EQ(rects[1].coords, (std::vector<double>{220, 210, 220, 218}));  // empty fill still drawn
    EXPECT_EQ(rects[1].fill, "#e08a1e");
    EXPECT_LE(all.size(), 25u);

    // Half a second later the wave has moved every tile by the clock.
    clock.advance(0.5);
    s._tick();
    auto moved = of_type(items(s.canvas()), "polygon");
    EXPECT_NEAR(moved[2].coords[1], 140 + 18 * std::sin(3.0 * 0.5 - 2.2), 1e-9);
}

TEST_F(SimWindow, TypedLettersReachDoneAndTheFrameShowsIt) {
    auto& s = make();
    set_row(s, {"K", "Q", "A", "D", "M"});
    keys("key k q");
    EXPECT_EQ(s.pointer, 2);
    keys("key shift+a");  // a shifted letter counts as the capital
    keys("key 1 Return");
    EXPECT_EQ(s.pointer, 3);
    keys("key d m");
    EXPECT_EQ(s.state, "done");
    EXPECT_EQ(s.rounds, 1);
    s._tick();
    auto all = items(s.canvas());
    for (const auto& p : of_type(all, "polygon")) EXPECT_EQ(p.fill, "#0d0d0d");  // no tile active
    int green = 0;
    for (const auto& i : of_type(all, "text"))
        if (i.fill == "#38c172") ++green;
    EXPECT_EQ(green, 5);
    const Item* banner = text_at(all, 408, 274);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, "เสร็จ! กดค้าง E เพื่อเริ่มรอบใหม่  (Hold E to restart)");
    EXPECT_EQ(banner->fill, "#e08a1e");
    EXPECT_EQ(of_type(all, "rectangle")[1].coords[2], 596.0);  // bar full
}

TEST_F(SimWindow, WrongLetterFailsWithThePositionCountedFromOne) {
    auto& s = make();
    set_row(s, {"K", "Q", "A", "D", "M"});
    keys("key k q b");
    EXPECT_EQ(s.state, "fail");
    EXPECT_EQ(s.fail_info, std::make_tuple(2, std::string("A"), std::string("B")));
    keys("key a d");  // ignored after the failure
    EXPECT_EQ(s.pointer, 2);
    s._tick();
    auto all = items(s.canvas());
    auto polys = of_type(all, "polygon");
    EXPECT_EQ(polys[2].fill, "#3a1512");
    EXPECT_EQ(polys[2].outline, "#c0392b");
    const Item* banner = text_at(all, 408, 274);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, "FAILED! กดผิดตัวที่ 3 (ต้อง A แต่กด B)  — กดค้าง E เริ่มใหม่");
    EXPECT_EQ(banner->fill, "#c0392b");
    EXPECT_EQ(text_at(all, 8, 290)->text, "สำเร็จ 0  |  ล้มเหลว 1  |  แม่น 0%  (ถูก 2 พลาด 1)");
}

TEST_F(SimWindow, EHoldShorterThanAQuarterSecondStartsNothing) {
    auto& s = make();
    set_row(s, {"K", "Q", "A", "D", "M"});
    keys("key x");
    ASSERT_EQ(s.state, "fail");
    const std::string before = slurp(testhome::dir() / "sim_state.json");

    keys("keydown e");
    ASSERT_TRUE(s.e_down_since);
    clock.advance(0.2);
    tk::pump(60);  // frames run: 0.2 s is not enough
    EXPECT_EQ(s.state, "fail");
    keys("keyup e");
    EXPECT_FALSE(s.e_down_since);
    clock.advance(0.2);
    tk::pump(60);
    EXPECT_EQ(s.state, "fail");

    // A new press times afresh; at 0.25 s the next frame starts the row.
    keys("keydown e");
    clock.advance(0.24);
    tk::pump(60);
    EXPECT_EQ(s.state, "fail");
    clock.advance(0.01);
    EXPECT_TRUE(simtest::pump_until([&] { return s.state == "play"; }, 500));
    EXPECT_EQ(s.pointer, 0);
    EXPECT_NE(slurp(testhome::dir() / "sim_state.json"), before);
    // The E still held types nothing into the new row, and nor does its release.
    set_row(s, {"E", "Q", "A", "D", "M"});
    tk::pump(50);
    keys("keyup e");
    EXPECT_EQ(s.pointer, 0);
    keys("key e");
    EXPECT_EQ(s.pointer, 1);
}

TEST_F(SimWindow, HeldKeyRepeatedByTheServerTypesOnce) {
    auto& s = make();
    set_row(s, {"A", "A", "A", "A", "A"});
    xdo("keydown a");
    // Past the server's auto-repeat delay: repeats arrive as release-press pairs.
    simtest::pump_until([] { return false; }, 1200);
    keys("keyup a");
    EXPECT_EQ(s.pointer, 1);
    keys("key a");
    EXPECT_EQ(s.pointer, 2);
    keys("key a a");  // two quick taps are two letters
    EXPECT_EQ(s.pointer, 4);
}

TEST_F(SimWindow, SpaceStartsANewRowAndRewritesTheGroundTruth) {
    auto& s = make();
    set_row(s, {"K", "Q", "A", "D", "M"});
    keys("key k");
    clock.advance(2.0);
    keys("key space");
    EXPECT_EQ(s.pointer, 0);
    EXPECT_EQ(s.state, "play");
    std::string expected = R"({"letters": [)";
    for (std::size_t i = 0; i < s.letters.size(); ++i) expected += (i ? ", \"" : "\"") + s.letters[i] + "\"";
    expected += R"(], "round": 1, "ts": 1700000002.5})";
    EXPECT_EQ(slurp(testhome::dir() / "sim_state.json"), expected);
}

TEST_F(SimWindow, FeedModeChangesTheRowEveryTwoSeconds) {
    auto& s = make(false, true);
    s._tick();
    const auto all = items(s.canvas());
    const Item* banner = text_at(all, 408, 58);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, "FEED: เป้าให้ Quorvane จับ (เปลี่ยนแถวอัตโนมัติ)");
    set_row(s, {"K", "Q", "A", "D", "M"});
    keys("key k");  // keys work between changes
    EXPECT_EQ(s.pointer, 1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(simtest::pump_until([&] { return s.pointer == 0; }, 3000));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 2.5);
    EXPECT_NE(s.letters, (std::vector<std::string>{"K", "Q", "A", "D", "M"}));
}

TEST_F(SimWindow, BenchmarkIgnoresKeysAndEscapeClosesTheWindow) {
    auto& s = make(true);
    const auto row = s.letters;
    keys("key space a e b");
    EXPECT_EQ(s.letters, row);
    EXPECT_EQ(s.pointer, 0);
    s._tick();
    auto all = items(s.canvas());
    EXPECT_EQ(text_at(all, 408, 58)->text, "BENCHMARK: กำลังเริ่ม...");
    EXPECT_EQ(text_at(all, 408, 58)->fill, "#e08a1e");
    EXPECT_EQ(text_at(all, 8, 290)->text, "OCR: อ่าน 0 | ถูกทั้งแถว 0 | แม่น 100%");
    EXPECT_EQ(text_at(all, 408, 34)->text, "Vesk Training  0/" + std::to_string(row.size()));
    keys("key Escape");
    EXPECT_TRUE(simtest::pump_until([&] { return !tk::window_exists(top); }, 1000));
    EXPECT_FALSE(s.bench());
    // Frames end quietly with the window.
    tk::pump(100);
}

TEST_F(SimWindow, RoundRectRefusesSmoothAndAddsNoItem) {
    auto& s = make();
    tk::call({s.canvas(), "delete", "all"});
    EXPECT_THROW(s._round_rect(0, 0, 10, 10, 2, {"-smooth", 0}), std::invalid_argument);
    EXPECT_EQ(tk::call({s.canvas(), "find", "all"}).elements().size(), 0u);
    s._round_rect(10, 20, 66, 76, 10, {"-fill", "#0d0d0d"});
    auto all = items(s.canvas());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].coords, (std::vector<double>{20, 20, 56, 20, 66, 20, 66, 30, 66, 66, 66, 76, 56, 76, 20, 76,
                                                  10, 76, 10, 66, 10, 30, 10, 20}));
    EXPECT_EQ(tk::call({s.canvas(), "itemcget", tk::call({s.canvas(), "find", "all"}), "-smooth"}).str(), "true");
}

TEST_F(SimWindow, UnwritableGroundTruthLeavesTheWindowWorking) {
    evaluation::SimEnv env;
    env.clock = &clock;
    env.rng = &rng;
    env.sync_file = testhome::dir() / "no_such_folder" / "sim_state.json";
    env.log = [this](const std::string& l) { logs.push_back(l); };
    sim = std::make_unique<WaveSimulator>(top, false, false, env);
    ASSERT_TRUE(simtest::pump_until([&] { return tk::call({"winfo", "viewable", sim->canvas()}).to_bool(); }));
    tk::call({"focus", "-force", top});
    tk::pump(50);
    set_row(*sim, {"K", "Q", "A", "D", "M"});
    keys("key k");
    EXPECT_EQ(sim->pointer, 1);
    keys("key space");
    keys("key space");
    EXPECT_EQ(sim->pointer, 0);
    ASSERT_EQ(logs.size(), 1u);  // told once, not at every row
    EXPECT_NE(logs[0].find("sim_state.json"), std::string::npos);
}

// The stand-alone program: its words choose the mode, it writes the ground truth
// into its program folder, and Escape ends it.
TEST(SimProgram, EscapeEndsTheStandAloneProgram) {
    const fs::path exe = core::executable_path().parent_path() / "tarnwick-sim";
    ASSERT_TRUE(fs::exists(exe));
    struct Case {
        std::vector<std::string> words;
        std::string title;
        bool writable;
    };
    int n = 0;
    for (const Case& c : {Case{{}, "ZAD Ozav Odudoviri", true}, Case{{"feed"}, "ZAD Ozav Odudoviri  [FEED]", true},
                          Case{{"bench", "feed"}, "ZAD Ozav Odudoviri  [BENCHMARK]", true},
                          // A program folder that cannot be written: the benchmark runs all the same.
                          Case{{"bench"}, "ZAD Ozav Odudoviri  [BENCHMARK]", false}}) {
        SCOPED_TRACE(c.title);
        const fs::path home = testhome::dir() / ("prog" + std::to_string(++n)) / (c.writable ? "" : "missing/");
        if (c.writable) fs::create_directories(home);
        const std::string env_home = "TARNWICK_HOME=" + home.string();
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("TARNWICK_HOME=", 0) != 0) envs.emplace_back(*e);
        envs.push_back(env_home);
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {exe.string()};
        args.insert(args.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

        std::string pattern;  // the title as a regular expression
        for (char ch : c.title) {
            if (ch == '[' || ch == ']') pattern += "\\";
            pattern += ch;
        }
        const std::string search = "xdotool search --sync --onlyvisible --name \"^" + pattern + "$\" >/dev/null";
        EXPECT_EQ(std::system(("timeout 10 " + search).c_str()), 0);
        // Long enough for the benchmark's first read.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.writable ? 300 : 3000));
        EXPECT_EQ(fs::exists(home / "sim_state.json"), c.writable);
        xdo("key Escape");
        int status = -1;
        pid_t done = 0;
        for (int i = 0; i < 100 && done == 0; ++i) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end on Escape";
        } else {
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

namespace {

// Starts tarnwick-sim with words in home as its program folder.
pid_t start_sim(const fs::path& home, std::vector<std::string> words) {
    const fs::path exe = core::executable_path().parent_path() / "tarnwick-sim";
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TARNWICK_HOME=", 0) != 0) envs.emplace_back(*e);
    envs.push_back("TARNWICK_HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    words.insert(words.begin(), exe.string());
    std::vector<char*> argv;
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

}  // namespace

// The benchmark learns and saves with the user's own store: a run must leave
// every letter the store had.
TEST(SimProgram, BenchmarkKeepsTheTemplateStore) {
    const fs::path home = testhome::dir() / "bench-store";
    fs::create_directories(home);
    // Two far-apart templates per letter: nothing for the start-up purges.
    recognition::TemplateMap map;
    cv::RNG rng(7);
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::vector<recognition::GlyphTemplate> seq;
        for (int k = 0; k < 2; ++k) {
            cv::Mat t(48, 48, CV_32FC1);
            rng.fill(t, cv::RNG::NORMAL, 0.0, 1.0);
            t -= cv::mean(t)[0];
            t /= cv::norm(t);
            seq.push_back(t);
        }
        map.set(std::string(1, c), seq);
    }
    ASSERT_TRUE(core::atomic_write(home / "glyph_templates.npz", recognition::detail::write_npz(map).value()));
    // A temporary file of a save cut short goes at the start.
    std::ofstream(home / ".ocr_stats.json.tmp.Ab12Cd") << "cut short";

    const pid_t pid = start_sim(home, {"bench"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(std::system("timeout 10 xdotool search --sync --onlyvisible --name BENCHMARK >/dev/null"), 0);
    // Several reads of the benchmark, which learns from what it reads.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    xdo("key Escape");
    int status = -1;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    recognition::TemplateStore after(home);
    after.load();
    EXPECT_EQ(after.letter_count(), 26u);
    EXPECT_GE(after.template_count(), 52u);
    EXPECT_FALSE(fs::exists(home / ".ocr_stats.json.tmp.Ab12Cd"));
}
