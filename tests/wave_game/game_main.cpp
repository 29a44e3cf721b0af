// The test game program: a test fixture that shows wave-QTE rows in the looks
// of a table, reads the keyboard as a game does, and logs everything as JSON
// lines. Tests start it, play it with the real program and score the log.
//
//   tarnwick-wave-game --looks FILE [--seed N] [--limit SECS] [--at X,Y]
//                      [--result-region X,Y,W,H] [--log FILE]
//
// --looks names a JSON file: an array of looks (or an object whose "looks" is
// one); row k takes look k modulo their number. --at places the window's
// top-left corner on the screen (0,0 by default). --result-region is where
// the result notice shows, in screen pixels, as the tests hand it to the
// program's result_region setting; it must lie inside the window (by default
// the window's lower-right corner). The log goes to standard output unless
// --log names a file. SIGTERM and SIGINT end the game.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "tests/wave_game/game.h"
#include "tests/wave_game/game_window.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        std::size_t used = 0;
        int v = std::stoi(part, &used);
        if (used != part.size())
            throw std::invalid_argument(part);
        out.push_back(v);
    }
    return out;
}

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "tarnwick-wave-game: %s\n"
                 "usage: tarnwick-wave-game --looks FILE [--seed N] [--limit SECS] [--at X,Y]\n"
                 "                          [--result-region X,Y,W,H] [--log FILE]\n",
                 why.c_str());
    return 2;
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string looks_file, log_file;
    wavegame::GameOptions o;
    cv::Point at(0, 0);
    std::vector<int> region;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (i + 1 >= argc)
                return usage("a value is missing after " + a);
            const std::string v = argv[++i];
            if (a == "--looks") {
                looks_file = v;
            } else if (a == "--seed") {
                o.seed = std::stoull(v);
            } else if (a == "--limit") {
                o.limit = std::stod(v);
            } else if (a == "--at") {
                auto n = numbers(v);
                if (n.size() != 2)
                    return usage("--at takes X,Y");
                at = {n[0], n[1]};
            } else if (a == "--result-region") {
                region = numbers(v);
                if (region.size() != 4 || region[2] <= 0 || region[3] <= 0)
                    return usage("--result-region takes X,Y,W,H with W and H above 0");
            } else if (a == "--log") {
                log_file = v;
            } else {
                return usage("unknown argument " + a);
            }
        }
    } catch (const std::exception&) {
        return usage("a number cannot be read");
    }
    if (looks_file.empty())
        return usage("--looks is needed");

    auto j = core::read_json_file(looks_file);
    if (!j)
        return usage(j.error());
    const core::Json& list =
        j.value().is_object() && j.value().contains("looks") ? j.value()["looks"] : j.value();
    if (!list.is_array() || list.empty())
        return usage("the looks file holds no looks");
    for (const auto& item : list) {
        auto l = wavegame::look_from_json(item);
        if (!l)
            return usage("a look: " + l.error());
        o.looks.push_back(l.value());
    }
    const cv::Rect win(at, o.size);
    o.notice = region.empty() ? cv::Rect(o.size.width - 230, o.size.height - 70, 210, 50)
                              : cv::Rect(region[0] - at.x, region[1] - at.y, region[2], region[3]);
    if ((o.notice & cv::Rect(cv::Point(0, 0), o.size)) != o.notice)
        return usage("the result region lies outside the window");

    std::ofstream log_out;
    if (!log_file.empty()) {
        log_out.open(log_file, std::ios::out | std::ios::trunc);
        if (!log_out)
            return usage("cannot write " + log_file);
    }
    std::ostream& log = log_file.empty() ? std::cout : log_out;

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    try {
        auto window = wavegame::open_game_window("Wave row game (test fixture)", win);
        if (!window) {
            std::fprintf(stderr, "tarnwick-wave-game: %s\n", window.error().c_str());
            return 1;
        }
        wavegame::WaveGame game(o, [&](const core::Json& e) {
            log << core::dump_json(e) << '\n' << std::flush;
        });
        using clock = std::chrono::steady_clock;
        const auto frame =
            std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(wavegame::FRAME_SECS));
        auto next = clock::now();
        while (!g_stop && window.value()->pump()) {
            const cv::Mat f = game.poll(window.value()->letters_down(), wall_now());
            if (auto r = window.value()->show(f); !r) {
                std::fprintf(stderr, "tarnwick-wave-game: %s\n", r.error().c_str());
                return 1;
            }
            next += frame;
            const auto now = clock::now();
            // A frame that came far too late (a loaded machine) starts a new
            // schedule rather than a burst of frames.
            if (now > next + 4 * frame)
                next = now;
            std::this_thread::sleep_until(next);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-wave-game: %s\n", e.what());
        return 1;
    }
    return 0;
}
