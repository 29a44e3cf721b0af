// End to end on a virtual display: a window plays the wheel animation with
// known truth and judges the key presses it receives by their server time,
// while `tarnwick-fish live` plays it as a separate process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "fish_home.h"
#include "fishing/cluster.h"
#include "wheel_render.h"

// Last: the X headers define names that clash with the image library's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

double mono() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::filesystem::path tool_path() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tarnwick-fish";
}

// A full-screen window that shows the wheel animation and collects the keys
// that reach it.
class GameWindow {
public:
    struct Key {
        char ch;
        double t;  // animation time of the key-down, from its server time stamp
    };

    GameWindow() {
        d_ = XOpenDisplay(nullptr);
        if (!d_) throw std::runtime_error("no display");
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0;
        a.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask | PropertyChangeMask;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
        gc_ = XCreateGC(d_, w_, 0, nullptr);
        XMapRaised(d_, w_);
        XEvent ev;
        do XWindowEvent(d_, w_, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
        // The server stamps events with its own millisecond clock: relate it
        // to ours once through a property change.
        Atom at = XInternAtom(d_, "FISH_TEST_TIME", False);
        const double before = mono();
        XChangeProperty(d_, w_, at, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("x"), 1);
        XWindowEvent(d_, w_, PropertyChangeMask, &ev);
        const double after = mono();
        offset_ = static_cast<double>(ev.xproperty.time) / 1000.0 - (before + after) / 2;
    }
    ~GameWindow() {
        XFreeGC(d_, gc_);
        XCloseDisplay(d_);
    }

    // Puts a BGR image at (x, y) of the window.
    void put(const cv::Mat& bgr, int x, int y) {
        cv::cvtColor(bgr, bgra_, cv::COLOR_BGR2BGRA);
        XImage* img = XCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(bgra_.data), static_cast<unsigned>(bgra_.cols),
                                   static_cast<unsigned>(bgra_.rows), 32, static_cast<int>(bgra_.step));
        XPutImage(d_, w_, gc_, img, 0, 0, x, y, static_cast<unsigned>(bgra_.cols), static_cast<unsigned>(bgra_.rows));
        img->data = nullptr;
        XDestroyImage(img);
        XFlush(d_);
    }

    // Key-downs that arrived since the last call; times on the animation's clock.
    std::vector<Key> keys(double anim_start) {
        std::vector<Key> out;
        while (XPending(d_)) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type != KeyPress) continue;
            const KeySym ks = XLookupKeysym(&ev.xkey, 0);
            if (ks >= 128) continue;  // the test's own F8 taps reach the window too
            const double server_s = static_cast<double>(ev.xkey.time) / 1000.0;
            out.push_back({static_cast<char>(ks), server_s - offset_ - anim_start});
        }
        return out;
    }

    void tap(KeySym k) {
        hold(k, true);
        hold(k, false);
    }
    void hold(KeySym k, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), down ? True : False, 0);
        XFlush(d_);
    }

private:
    Display* d_ = nullptr;
    Window w_ = 0;
    GC gc_ = nullptr;
    cv::Mat bgra_;
    double offset_ = 0.0;
};

struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::string file_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(LiveEndToEnd, BotPlaysTheWindowAndPressesInsideTheZone) {
    FishHome home;
    const std::string letters = "KMRADFGHJL";
    std::filesystem::create_directories(home.dir / "letters");
    for (char c : letters)
        cv::imwrite((home.dir / "letters" / (std::string(1, c) + ".png")).string(), fishtest::letter_mask(c) * 255);
    std::filesystem::create_directories(home.dir / "no-fonts");

    // Ten rounds for the bot, and an eleventh (index 5) played while it is off.
    std::vector<fishtest::WheelRound> rounds;
    const double speeds[] = {140, -130, 150, -160, 120, 140, -150, 130, 160, -140, 150};
    for (int i = 0; i < 11; ++i) {
        fishtest::WheelRound r;
        r.letter = i == 5 ? 'K' : letters[static_cast<std::size_t>(i < 5 ? i : i - 1)];
        r.zone_centre = std::fmod(40.0 + 73.0 * i, 360.0);
        r.zone_half = 23.0;
        r.start = std::fmod(r.zone_centre + 180.0, 360.0);
        r.speed = speeds[i];
        r.length = i == 5 ? 3.0 : 6.0;
        rounds.push_back(r);
    }
    fishtest::WheelAnimation anim(rounds, fishtest::WheelScene{}, 0.6, 0.5);

    GameWindow win;
    win.put(fishtest::render_wheel([] {
                fishtest::WheelScene s;
                s.wheel = false;
                return s;
            }()),
            0, 0);

    const auto out_path = home.dir / "bot.out";
    const auto err_path = home.dir / "bot.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.push_back("TARNWICK_HOME=" + home.dir.string());
    env_s.push_back("TARNWICK_FONT_DIR=" + (home.dir / "no-fonts").string());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string tool = tool_path().string(), mode = "live";
    char* argv[] = {tool.data(), mode.data(), nullptr};
    Child child;
    ASSERT_EQ(posix_spawn(&child.pid, tool.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);

    // Wait for the bot's start lines before the first round begins.
    const double wait_until = mono() + 20.0;
    while (file_text(out_path).find("F8 =") == std::string::npos && mono() < wait_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(file_text(out_path).find("F8 ="), std::string::npos) << file_text(err_path);

    struct Press {
        char ch;
        double t;
        fishtest::WheelAnimation::Truth truth;
        bool bot_off;
    };
    std::vector<Press> presses;
    const double start = mono();
    bool off_sent = false, on_sent = false, off = false;
    const int patch = 300;
    const cv::Point c = fishtest::scene_centre(fishtest::WheelScene{});
    cv::Mat bg(patch, patch, CV_8UC3, fishtest::WheelScene{}.background);
    while (true) {
        const double t = mono() - start;
        if (t > 120.0) break;
        const auto truth = anim.at(t);
        if (truth.finished) break;
        // Off for the sixth round: F8 as it begins, F8 again as it ends.
        if (!off_sent && anim.round_start(5) - 0.3 <= t) {
            win.tap(XK_F8);
            off_sent = off = true;
        }
        if (off_sent && !on_sent && t >= anim.round_start(6) - 0.3) {
            win.tap(XK_F8);
            on_sent = true;
            off = false;
        }
        fishtest::WheelScene s = anim.scene_at(t);
        s.centre = {patch / 2, patch / 2};
        cv::Mat img = bg.clone();
        fishtest::draw_wheel(img, s);
        win.put(img, c.x - patch / 2, c.y - patch / 2);
        for (const auto& k : win.keys(start)) {
            presses.push_back({k.ch, k.t, anim.at(k.t), off});
            (void)anim.press(k.ch, k.t);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }

    // F9 held ends the bot.
    win.hold(XK_F9, true);
    int status = -1;
    for (int i = 0; i < 300 && status < 0; ++i) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) break;
        status = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    win.hold(XK_F9, false);
    ASSERT_GE(status, 0) << "F9 did not end the bot";
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_text(err_path);
    const std::string out = file_text(out_path);
    EXPECT_NE(out.find("ออกจากโปรแกรม"), std::string::npos) << out;
    EXPECT_NE(out.find("บอท: ปิด"), std::string::npos);

    // Per bot round: the first press inside the zone, with the centre letter.
    int rounds_in_zone = 0;
    std::vector<double> lead_ms;
    for (int i = 0; i < anim.rounds(); ++i) {
        if (i == 5) continue;
        for (const auto& p : presses)
            if (p.truth.visible && p.truth.round == i && p.truth.in_zone &&
                std::toupper(static_cast<unsigned char>(p.ch)) == anim.round(i).letter) {
                ++rounds_in_zone;
                break;
            }
    }
    for (const auto& p : presses) {
        EXPECT_TRUE(p.truth.visible) << "a press at " << p.t << " while the wheel was hidden";
        EXPECT_FALSE(p.bot_off && p.truth.round == 5) << "a press while the bot was off";
        if (p.truth.visible) {
            EXPECT_EQ(std::toupper(static_cast<unsigned char>(p.ch)), anim.round(p.truth.round).letter);
        }
    }
    EXPECT_GE(rounds_in_zone, 9) << out;
    if (::testing::Test::HasFailure()) {
        for (const auto& p : presses)
            std::cout << "key " << p.ch << " at " << p.t << " round " << p.truth.round << " fish " << p.truth.fish
                      << " in zone " << p.truth.in_zone << " caught " << p.truth.caught << "\n";
        std::cout << out;
    }

    // Press-time error: the bot aims at where the fish will be one press delay
    // (0.12 s) after its decision. Compared with where the fish really was that
    // long after the key-down's server time, in milliseconds of the fish's run
    // (positive: the prediction ran ahead of the fish).
    std::regex line(R"(กด '(\w)'(?: \(เดา\))?  ปลา (-?\d+)° คาด (-?\d+)°  ความเร็ว (-?\d+)°/วิ)");
    std::vector<double> preds;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) preds.push_back(std::stod(m[3]));
    }
    ASSERT_EQ(preds.size(), presses.size());
    double sum = 0, worst = 0;
    for (std::size_t i = 0; i < preds.size(); ++i) {
        const auto& p = presses[i];
        if (!p.truth.visible) continue;
        const double speed = anim.round(p.truth.round).speed;
        const double ms = fishing::signed_diff(preds[i], p.truth.fish + speed * 0.12) / speed * 1000.0;
        lead_ms.push_back(ms);
        sum += ms;
        worst = std::max(worst, std::abs(ms));
    }
    ASSERT_FALSE(lead_ms.empty());
    std::cout << "press-time error over " << lead_ms.size() << " presses: mean " << sum / static_cast<double>(lead_ms.size())
              << " ms, largest " << worst << " ms; rounds pressed inside the zone " << rounds_in_zone << "/10\n";
}
