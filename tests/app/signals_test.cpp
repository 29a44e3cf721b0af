// Every program of the build ended by a signal (a logout, a closed terminal,
// kill) leaves as its own quit does: it ends on its own with the signal's exit
// status, its files whole and nothing left in the temporary folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/app/processes.h"
#include "tests/app/x11_titles.h"

namespace {

namespace fs = std::filesystem;
using apptest::Folder;
using apptest::spawn;
using apptest::wait_exit;
using apptest::wait_until;

bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// True once the process runs exe and catches or blocks the signal (its quit
// handling is set up); a fixed wait would race a slow start on a loaded
// machine. Before the exec the child shows the test's own signal state.
bool handles(pid_t pid, int signo, const std::string& exe) {
    std::error_code ec;
    const fs::path running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || running != fs::canonical(exe, ec)) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    unsigned long long blocked = 0, caught = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
    }
    const unsigned long long bit = 1ULL << (signo - 1);
    return ((blocked | caught) & bit) != 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

// A row of tiles as the game draws them, light letters on dark plates.
cv::Mat drawn_row(const std::string& letters) {
    cv::Mat img(110, 60 + 66 * static_cast<int>(letters.size()), CV_8UC3, cv::Scalar(50, 55, 50));
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const int cx = 45 + static_cast<int>(i) * 66, cy = 55, tile = 56;
        cv::Rect outer(cx - tile / 2, cy - tile / 2, tile, tile);
        cv::rectangle(img, outer, cv::Scalar(40, 190, 230), cv::FILLED);
        cv::rectangle(img, cv::Rect(outer.x + 3, outer.y + 3, tile - 6, tile - 6), cv::Scalar(60, 60, 60),
                      cv::FILLED);
        const std::string ch(1, letters[i]);
        int base = 0;
        cv::Size sz = cv::getTextSize(ch, cv::FONT_HERSHEY_SIMPLEX, 1.1, 3, &base);
        cv::putText(img, ch, cv::Point(cx - sz.width / 2, cy + sz.height / 2), cv::FONT_HERSHEY_SIMPLEX, 1.1,
                    cv::Scalar(240, 240, 240), 3, cv::LINE_AA);
    }
    return img;
}

// Data files are replaced through temporary files beside them: none may be
// left once the program has ended.
void expect_no_partial_files(const fs::path& home) {
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << e.path();
    }
}

struct WindowCase {
    const char* what;
    std::string exe;
    std::vector<std::string> args;
    std::string title;
    int signo;
    std::string capture_name = "AB";  // the letters the capture's name says
};

TEST(QuitSignals, WindowProgramsQuitAsTheirOwnCloseDoes) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<WindowCase> cases = {
        {"main program, SIGTERM", TARNWICK_EXE, {}, "Tarnwick v2.2.36", SIGTERM},
        {"simulator, SIGINT", TARNWICK_SIM_EXE, {}, "ZAD Ozav Odudoviri", SIGINT},
        {"simulator feeding rows, SIGHUP", TARNWICK_SIM_EXE, {"feed"}, "ZAD Ozav Odudoviri  [FEED]", SIGHUP},
        {"labeller showing a capture, SIGHUP", LABEL_FAILS_EXE, {}, "สอนตัวอักษรจากรูปที่เฟล", SIGHUP, "XY"},
        // Read as its name says, the only capture is passed over and the
        // closing box is up.
        {"labeller with its closing box, SIGTERM", LABEL_FAILS_EXE, {}, "สอนตัวอักษรจากรูปที่เฟล", SIGTERM, "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder home, tmp;
        fs::create_directories(home.path / "fails");
        const fs::path capture = home.path / "fails" / ("20250101_000001_" + c.capture_name + ".png");
        ASSERT_TRUE(cv::imwrite(capture.string(), drawn_row("AB")));
        pid_t pid = spawn(c.exe, c.args, home.path, tmp.path);
        ASSERT_TRUE(wait_until([&] { return apptest::find_titled(d, c.title) != 0; }, 30))
            << "no window titled " << c.title;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(::kill(pid, c.signo), 0);
        EXPECT_EQ(wait_exit(pid, 20), 128 + c.signo);
        EXPECT_TRUE(fs::exists(capture)) << "a capture that was not taught stays";
        expect_no_partial_files(home.path);
        EXPECT_TRUE(names_in(tmp.path).empty());
    }
    XCloseDisplay(d);
}

TEST(QuitSignals, FishingBotEndsItsLoopAsF9Does) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        Folder home, tmp;
        pid_t pid = spawn(TARNWICK_FISH_EXE, {"live"}, home.path, tmp.path);
        ASSERT_TRUE(wait_until([&] { return handles(pid, signo, TARNWICK_FISH_EXE); }, 30)) << "the bot never set up its quit";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into its loop
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the bot is running";
        ASSERT_EQ(::kill(pid, signo), 0);
        EXPECT_EQ(wait_exit(pid, 10), 128 + signo);
        // No key of the keyboard is left held down.
        char keys[32] = {};
        XQueryKeymap(d, keys);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(keys[i], 0) << "keycodes from " << i * 8;
        EXPECT_TRUE(names_in(tmp.path).empty());
    }
    XCloseDisplay(d);
}

TEST(QuitSignals, DetectEndsItsEngineReadAndRemovesItsFolder) {
    Folder home, tmp;
    // An engine beside the program that hangs, as a read of a huge or odd
    // image can; it notes its process id first.
    fs::create_directories(home.path / "tesseract");
    const fs::path engine = home.path / "tesseract" / "tesseract";
    {
        std::ofstream out(engine);
        out << "#!/bin/sh\necho $$ >> '" << (home.path / "engine.pids").string() << "'\nexec sleep 60\n";
    }
    fs::permissions(engine, fs::perms(0755));
    const fs::path image = home.path / "row.png";
    ASSERT_TRUE(cv::imwrite(image.string(), drawn_row("ABCD")));

    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        std::error_code ec;
        fs::remove(home.path / "engine.pids", ec);
        pid_t pid = spawn(TARNWICK_DETECT_EXE, {"--ocr", image.string()}, home.path, tmp.path);
        ASSERT_TRUE(wait_until([&] { return fs::exists(home.path / "engine.pids"); }, 30)) << "no engine read began";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_FALSE(names_in(tmp.path).empty()) << "the read's folder is there while it runs";
        ASSERT_EQ(::kill(pid, signo), 0);
        EXPECT_EQ(wait_exit(pid, 8), 128 + signo);
        // Its engine children and their folders went with it.
        std::ifstream pids(home.path / "engine.pids");
        for (pid_t child; pids >> child;) EXPECT_TRUE(wait_until([&] { return !alive(child); }, 5)) << child;
        EXPECT_TRUE(names_in(tmp.path).empty());
        expect_no_partial_files(home.path);
    }
}

// A kill that no program can answer (SIGKILL) during an engine read leaves
// the read's folder behind; the next program's first read removes it.
TEST(QuitSignals, TheFolderOfAReadCutShortByAKillGoesAtTheNextRead) {
    Folder home, tmp;
    fs::create_directories(home.path / "tesseract");
    const fs::path engine = home.path / "tesseract" / "tesseract";
    auto engine_script = [&](const std::string& body) {
        std::ofstream(engine) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(engine, fs::perms(0755));
    };
    engine_script("echo $$ >> '" + (home.path / "engine.pids").string() + "'\nexec sleep 60");
    const fs::path image = home.path / "row.png";
    ASSERT_TRUE(cv::imwrite(image.string(), drawn_row("ABCD")));
    pid_t pid = spawn(TARNWICK_DETECT_EXE, {"--ocr", image.string()}, home.path, tmp.path);
    ASSERT_TRUE(wait_until([&] { return fs::exists(home.path / "engine.pids"); }, 30)) << "no engine read began";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(wait_exit(pid, 8), 1000 + SIGKILL);
    std::ifstream pids(home.path / "engine.pids");
    for (pid_t child; pids >> child;) ::kill(child, SIGKILL);
    ASSERT_FALSE(names_in(tmp.path).empty()) << "the killed reads' folders";

    engine_script("exit 1");
    pid = spawn(TARNWICK_DETECT_EXE, {"--ocr", image.string()}, home.path, tmp.path);
    EXPECT_GE(wait_exit(pid, 30), 0);
    EXPECT_TRUE(names_in(tmp.path).empty());
}

}  // namespace
