#include "play_harness.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/files.h"
#include "game_os.h"
#include "platform/fonts.h"

namespace fishtest {

namespace {

std::string file_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class Control : public PlayControl {
public:
    Control(GameWindow& w, const WheelAnimation& a) : w_(w), a_(a) {}
    void tap_f8() override { w_.tap_f8(); }
    const WheelAnimation& animation() const override { return a_; }

private:
    GameWindow& w_;
    const WheelAnimation& a_;
};

}  // namespace

std::string stand_in_font(const std::string& name) {
    auto f = platform::find_font(debian_share(), name);
    if (!f) throw std::runtime_error("no stand-in for " + name);
    return f->string();
}

PlayResult play(const PlayConfig& cfg) {
    WheelAnimation anim(cfg.rounds, WheelScene{}, 0.6, 0.5);
    GameWindow win;
    win.put(render_wheel([] {
                WheelScene s;
                s.wheel = false;
                return s;
            }()),
            0, 0);

    const auto out_path = cfg.home / "bot.out";
    const auto err_path = cfg.home / "bot.err";
    std::vector<std::string> env{"TARNWICK_HOME=" + core::path_to_utf8(cfg.home)};
    env.insert(env.end(), cfg.env.begin(), cfg.env.end());
    // The bot reads the fonts the game draws in (on Linux the system's own
    // folder; Wine shows them on its drive of the Linux files).
    bool font_dir = false;
    for (const auto& e : cfg.env) font_dir = font_dir || e.rfind("TARNWICK_FONT_DIR=", 0) == 0;
    if (!font_dir) env.push_back("TARNWICK_FONT_DIR=" + core::path_to_utf8(debian_share()));
    ChildProcess child(test_support::build_program("tarnwick-fish"), {"live"}, env, out_path, err_path);

    // The bot's start lines come before the first round begins.
    const double wait_until = mono_now() + 30.0;
    while (file_text(out_path).find("F8 =") == std::string::npos && mono_now() < wait_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (file_text(out_path).find("F8 =") == std::string::npos)
        throw std::runtime_error("the bot did not start: " + file_text(err_path));

    PlayResult res;
    Control control(win, anim);
    const double start = mono_now();
    const int patch = 300;
    const cv::Point c = scene_centre(WheelScene{});
    const cv::Mat bg(patch, patch, CV_8UC3, WheelScene{}.background);
    while (true) {
        const double t = mono_now() - start;
        if (t > cfg.time_limit) break;
        if (anim.at(t).finished) break;
        if (cfg.on_frame) cfg.on_frame(t, control);
        WheelScene s = anim.scene_at(t);
        s.centre = {patch / 2, patch / 2};
        cv::Mat img = bg.clone();
        draw_wheel(img, s);
        win.put(img, c.x - patch / 2, c.y - patch / 2);
        for (const auto& k : win.keys()) {
            Press p;
            p.ch = static_cast<char>(std::toupper(static_cast<unsigned char>(k.ch)));
            p.t = k.t - start;
            p.effect = p.t + cfg.input_delay;
            p.at_key = anim.at(p.t);
            p.at_effect = anim.at(p.effect);
            p.caught = anim.press(k.ch, p.effect);
            res.presses.push_back(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }

    // F9 held ends the bot.
    win.hold_f9(true);
    res.exit_status = child.wait_exit(6.0);
    win.hold_f9(false);
    res.out = file_text(out_path);
    res.err = file_text(err_path);

    res.won.assign(static_cast<std::size_t>(anim.rounds()), false);
    res.first_key.assign(static_cast<std::size_t>(anim.rounds()), '\0');
    for (const auto& p : res.presses) {
        if (!p.at_key.visible || p.at_key.round < 0) continue;
        const auto i = static_cast<std::size_t>(p.at_key.round);
        if (res.first_key[i] != '\0') continue;
        res.first_key[i] = p.ch;
        res.won[i] = p.caught;
    }
    return res;
}

}  // namespace fishtest
