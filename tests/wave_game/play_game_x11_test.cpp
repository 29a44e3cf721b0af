// The real program against the test game, as a new user plays it: the
// program started from a folder without a template store, the game's window
// focused, F5 pressed through the global hotkey; the program captures the
// screen, sends its keys with XTest and watches the result notice. The game
// logs each row's truth and every key it saw, and the scores come from that
// log.
//
// TARNWICK_E2E_ROWS sets the number of rows (20 by default) for a longer run
// by hand; TARNWICK_E2E_KEEP names a folder that receives the game's log, the
// program's statistics and its captures of failed rows.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/version.h"
#include "core/files.h"
#include "core/json.h"
#include "platform/key_injection.h"
#include "tests/wave_game/gate_looks.h"
#include "tests/wave_game/render.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using core::Json;
using wavegame::gate_looks;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SLOW_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SLOW_BUILD = true;
#else
constexpr bool SLOW_BUILD = false;
#endif
#else
constexpr bool SLOW_BUILD = false;
#endif

int rows_wanted() {
    const char* v = std::getenv("TARNWICK_E2E_ROWS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 20;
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

template <class F>
bool wait_for(F cond, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}

// A child process with an argument vector and extra environment, ended with
// SIGTERM when it goes.
class Child {
  public:
    Child(std::vector<std::string> args, std::vector<std::string> env_add) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), env_add.begin(), env_add.end());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = 0;
    }
    ~Child() { end(); }
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            return false;
        }
        return true;
    }
    void end() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!wait_for([&] { return !running(); }, 10.0)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
};

// Where things stand on the 1920 x 1080 test screen: the game right of the
// program's window, the capture region over the game's row and title, the
// result notice below it.
constexpr int GAME_LEFT = 680, GAME_TOP = 300;
const Json region_json(int left, int top, int width, int height) {
    return Json{{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

struct RowScore {
    int row = 0;
    std::string look, letters, reason, typed;
    bool passed = false;
    double first_key = -1;  // seconds from the row's first frame to its first key, -1: none
    double secs = 0;
};

std::vector<Json> read_log(const fs::path& p) {
    std::vector<Json> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        auto j = core::parse_json(line);
        if (j)
            out.push_back(j.value());
    }
    return out;
}

int results_in(const fs::path& p) {
    int n = 0;
    for (const auto& j : read_log(p)) n += j["event"] == "result";
    return n;
}

std::vector<RowScore> score(const std::vector<Json>& log) {
    std::map<int, RowScore> rows;
    std::map<int, double> start;
    for (const auto& j : log) {
        if (j["event"] == "row") {
            int r = j["row"].get<int>();
            rows[r].row = r;
            rows[r].look = j["look"]["name"].get<std::string>();
            rows[r].letters = j["letters"].get<std::string>();
            start[r] = j["t"].get<double>();
        } else if (j["event"] == "key" && !j["row"].is_null()) {
            int r = j["row"].get<int>();
            if (rows[r].first_key < 0)
                rows[r].first_key = j["t"].get<double>() - start[r];
            rows[r].typed += j["key"].get<std::string>();
        } else if (j["event"] == "result") {
            int r = j["row"].get<int>();
            rows[r].passed = j["passed"].get<bool>();
            rows[r].reason = j["reason"].get<std::string>();
            rows[r].secs = j["secs"].get<double>();
        }
    }
    std::vector<RowScore> out;
    for (auto& [r, s] : rows)
        if (!s.reason.empty())
            out.push_back(s);
    return out;
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void keep(const fs::path& home, const fs::path& log) {
    const char* dir = std::getenv("TARNWICK_E2E_KEEP");
    if (!dir || !*dir)
        return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy(log, fs::path(dir) / "game_log.jsonl", fs::copy_options::overwrite_existing, ec);
    fs::copy(home / "ocr_stats.json", fs::path(dir) / "ocr_stats.json", fs::copy_options::overwrite_existing,
             ec);
    if (fs::exists(home / "fails"))
        fs::copy(home / "fails", fs::path(dir) / "fails",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    std::printf("kept the log and the captures in %s\n", dir);
}

TEST(PlayTestGame, WinsRowsOfLooksItHasNeverSeenFromAnEmptyStore) {
    if (SLOW_BUILD)
        GTEST_SKIP() << "the game's timing cannot hold under a sanitizer";
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-game-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path home = tmpl;
    ASSERT_FALSE(fs::exists(home / "glyph_templates.npz"));

    Json looks = Json::array();
    for (const auto& l : gate_looks()) looks.push_back(wavegame::look_to_json(l));
    ASSERT_TRUE(core::atomic_write(home / "looks.json", core::dump_json(looks)));

    // The notice sits below the row, inside the game's window; the capture
    // region holds the row, its title and the empty slots but not the notice.
    const int nl = GAME_LEFT + wavegame::GAME_SIZE.width - 240,
              nt = GAME_TOP + wavegame::GAME_SIZE.height - 70;
    Json settings = Json::object();
    settings["cfg_ver"] = 3;
    settings["region"] =
        region_json(GAME_LEFT, GAME_TOP, wavegame::GAME_SIZE.width, wavegame::GAME_SIZE.height - 80);
    settings["result_region"] = region_json(nl, nt, 220, 50);
    settings["save_fails"] = true;
    ASSERT_TRUE(core::atomic_write(home / "settings.json", core::dump_json(settings, {2})));

    const fs::path log = home / "game_log.jsonl";
    Child game({TARNWICK_GAME_EXE, "--looks", (home / "looks.json").string(), "--seed", "20", "--at",
                std::to_string(GAME_LEFT) + "," + std::to_string(GAME_TOP), "--result-region",
                std::to_string(nl) + "," + std::to_string(nt) + ",220,50", "--log", log.string()},
               {});
    ASSERT_TRUE(game.started());
    const std::string game_win =
        sh("timeout 20 xdotool search --sync --onlyvisible --name '^Wave row game \\(test fixture\\)$' | "
           "head -n 1");
    ASSERT_FALSE(game_win.empty()) << "the game's window did not show";

    Child program({TARNWICK_EXE}, {"TARNWICK_HOME=" + home.string()});
    ASSERT_TRUE(program.started());
    const std::string title = std::string("^Tarnwick v") + app::APP_VERSION + "$";
    ASSERT_FALSE(
        sh("timeout 30 xdotool search --sync --onlyvisible --name '" + title + "' | head -n 1").empty())
        << "the program's window did not show";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its hotkeys and first log poll
    sh("xdotool windowfocus --sync " + game_win);

    auto keys = platform::open_key_injector();
    ASSERT_TRUE(keys) << keys.error();
    auto tap = [&](const char* k) {
        ASSERT_TRUE(keys.value()->key_down(k));
        ASSERT_TRUE(keys.value()->key_up(k));
    };
    tap("f5");

    const int want = rows_wanted();
    int seen = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (seen < want) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(program.running()) << "the program ended during play";
        ASSERT_TRUE(game.running()) << "the game ended during play";
        int now = results_in(log);
        if (now > seen) {
            seen = now;
            last_progress = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(30))
            break;
    }
    tap("f5");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tap("f9");
    wait_for([&] { return !program.running(); }, 10.0);
    program.end();
    game.end();

    auto rows = score(read_log(log));
    keep(home, log);
    ASSERT_GE(static_cast<int>(rows.size()), std::min(want, 1)) << "no row was played to its end";
    if (static_cast<int>(rows.size()) > want)
        rows.resize(static_cast<std::size_t>(want));

    // Per look: rows passed, and the time from a row's first frame to its first key.
    struct PerLook {
        int rows = 0, passed = 0;
        std::vector<double> first_keys;
    };
    std::map<std::string, PerLook> per;
    int passed = 0, first5 = 0;
    for (const auto& r : rows) {
        auto& p = per[r.look];
        ++p.rows;
        p.passed += r.passed;
        if (r.first_key >= 0)
            p.first_keys.push_back(r.first_key);
        passed += r.passed;
        if (r.row < 5)
            first5 += r.passed;
        if (!r.passed)
            std::printf("row %d (%s) failed: %s, typed \"%s\" for %s, %.2f s\n", r.row, r.look.c_str(),
                        r.reason.c_str(), r.typed.c_str(), r.letters.c_str(), r.secs);
    }
    std::printf("%-26s %5s %7s %12s %11s\n", "look", "rows", "passed", "median key", "worst key");
    for (const auto& l : gate_looks()) {
        auto it = per.find(l.name);
        if (it == per.end())
            continue;
        const auto& p = it->second;
        const double worst =
            p.first_keys.empty() ? -1 : *std::max_element(p.first_keys.begin(), p.first_keys.end());
        std::printf("%-26s %5d %7d %10.2f s %9.2f s\n", l.name.c_str(), p.rows, p.passed,
                    median(p.first_keys), worst);
    }
    std::printf("play: %d of %d rows passed, %d of the first 5\n", passed, static_cast<int>(rows.size()),
                first5);
    RecordProperty("rows_passed", passed);
    RecordProperty("rows_played", static_cast<int>(rows.size()));
    RecordProperty("first_five_passed", first5);

    EXPECT_EQ(static_cast<int>(rows.size()), want)
        << "rows stopped coming: the program stopped starting them";
    // At least 19 rows in 20, and 4 of the first 5 (a store that starts empty).
    EXPECT_GE(passed * 20, want * 19);
    EXPECT_GE(first5, 4);
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
