// The real program against the test game, as a new user plays it: the
// program started from a folder without a template store, the game's window
// focused, F5 pressed on the keyboard and seen by the global hotkey; the
// program captures the screen, sends its keys and watches the result notice.
// The game logs each row's truth and every key it saw, and the scores come
// from that log. The same test runs on X11 and, with the Windows programs,
// under Wine.
//
// TARNWICK_E2E_ROWS sets the number of rows (20 by default) for a longer run
// by hand; TARNWICK_E2E_KEEP names a folder that receives the game's log, the
// program's log, its statistics and its captures of failed rows. For each
// failed row the test prints the program's log lines of that row's time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/version.h"
#include "child.h"
#include "core/files.h"
#include "core/json.h"
#include "e2e.h"
#include "portable.h"
#include "tests/wave_game/gate_looks.h"
#include "tests/wave_game/render.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using test_support::ChildProcess;
using test_support::rows_wanted;
using wavegame::gate_looks;

using test_support::SLOW_BUILD;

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
    double t0 = 0, t1 = 0;  // wall-clock times of the row's first frame and of its result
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
            rows[r].t0 = start[r];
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
            rows[r].t1 = j["t"].get<double>();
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

// The program's log lines (TARNWICK_LOG_COPY: the time, then the line) from a
// second before a row's first frame to half a second after its result.
void print_program_log(const fs::path& copy, const RowScore& r) {
    std::ifstream in(copy);
    std::string line;
    while (std::getline(in, line)) {
        const double t = std::strtod(line.c_str(), nullptr);
        if (t >= r.t0 - 1.0 && t <= r.t1 + 0.5)
            std::printf("  %+6.2f s %s\n", t - r.t0, line.substr(std::min(line.size(), line.find(' ') + 1)).c_str());
    }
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
    fs::copy(home / "program_log.txt", fs::path(dir) / "program_log.txt", fs::copy_options::overwrite_existing,
             ec);
    if (fs::exists(home / "fails"))
        fs::copy(home / "fails", fs::path(dir) / "fails",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    std::printf("kept the log and the captures in %s\n", dir);
}

TEST(PlayTestGame, WinsRowsOfLooksItHasNeverSeenFromAnEmptyStore) {
    if (SLOW_BUILD)
        GTEST_SKIP() << "the game's timing cannot hold under a sanitizer";
    const fs::path home = test_support::make_temp_dir("tarnwick-game-");
    ASSERT_FALSE(fs::exists(home / "glyph_templates.npz"));
    // The OCR engine's language data where the Windows package has it
    // (elsewhere the system's own is read).
    const fs::path tessdata = test_support::debian_share() / "tesseract-ocr/5/tessdata/eng.traineddata";
    std::error_code copy_ec;
    fs::create_directories(home / "tesseract" / "tessdata", copy_ec);
    fs::copy_file(tessdata, home / "tesseract" / "tessdata" / "eng.traineddata", copy_ec);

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

    // The game draws in Debian's fonts (under Wine: the same files).
    const fs::path log = home / "game_log.jsonl";
    ChildProcess game(test_support::build_program("tarnwick-wave-game"),
                      {"--looks", core::path_to_utf8(home / "looks.json"), "--seed", "20", "--at",
                       std::to_string(GAME_LEFT) + "," + std::to_string(GAME_TOP), "--result-region",
                       std::to_string(nl) + "," + std::to_string(nt) + ",220,50", "--log",
                       core::path_to_utf8(log)},
                      {"TARNWICK_FONT_DIR=" + core::path_to_utf8(test_support::debian_share())});
    const std::string game_title = "Wave row game (test fixture)";
    ASSERT_TRUE(test_support::window_shown(game_title, 30)) << "the game's window did not show";

    ChildProcess program(test_support::build_program("tarnwick"), {},
                         {"TARNWICK_HOME=" + core::path_to_utf8(home),
                          "TARNWICK_LOG_COPY=" + core::path_to_utf8(home / "program_log.txt")});
    ASSERT_TRUE(test_support::window_shown(std::string("Tarnwick v") + app::APP_VERSION, 60))
        << "the program's window did not show";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its hotkeys and first log poll
    ASSERT_TRUE(test_support::focus_window(game_title));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto tap = [&](const char* k) { ASSERT_TRUE(test_support::user_keys({"key", k})); };
    tap("F5");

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
    tap("F5");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tap("F9");
    (void)program.wait_exit(10.0);
    program.end(5.0);
    game.end(10.0);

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
        if (!r.passed) {
            std::printf("row %d (%s) failed: %s, typed \"%s\" for %s, %.2f s; the program's log meanwhile "
                        "(seconds from the row's first frame):\n",
                        r.row, r.look.c_str(), r.reason.c_str(), r.typed.c_str(), r.letters.c_str(), r.secs);
            print_program_log(home / "program_log.txt", r);
        }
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
    std::vector<double> first_keys;
    for (const auto& r : rows)
        if (r.first_key >= 0)
            first_keys.push_back(r.first_key);
    std::printf("play: %d of %d rows passed, %d of the first 5; first key after a row's first frame: median "
                "%.2f s, worst %.2f s\n",
                passed, static_cast<int>(rows.size()), first5, median(first_keys),
                first_keys.empty() ? -1.0 : *std::max_element(first_keys.begin(), first_keys.end()));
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
