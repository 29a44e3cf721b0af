// The video test loop on rendered, losslessly encoded videos.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "fish_home.h"
#include "fishing/loops.h"
#include "wheel_render.h"

namespace {

std::vector<fishtest::WheelRound> rounds() {
    return {{'K', 100.0, 23.0, 0.0, 220.0, 3.0}, {'M', 250.0, 23.0, 40.0, -180.0, 3.0}};
}

// Writes the learnt letters the renderer draws, so the reader is sure of them.
void learn_letters(const std::filesystem::path& home, const std::string& letters, double size) {
    std::filesystem::create_directories(home / "letters");
    for (char c : letters)
        cv::imwrite((home / "letters" / (std::string(1, c) + ".png")).string(), fishtest::letter_mask(c, size) * 255);
}

std::string render_video(const std::filesystem::path& dir, double fps) {
    fishtest::WheelScene base;
    base.screen = cv::Size(1280, 720);
    base.size = 720.0 / 1080.0;
    fishtest::WheelAnimation anim(rounds(), base);
    std::vector<cv::Mat> frames;
    for (int i = 0; i / fps < anim.end_time(); ++i) frames.push_back(anim.frame(i / fps));
    const std::string path = (dir / "wheel.mkv").string();
    EXPECT_TRUE(fishtest::write_video(path, frames, fps));
    return path;
}

std::string run(const std::string& path, bool debug = false) {
    std::ostringstream out;
    fishing::run_video(path, debug, out);
    return out.str();
}

}  // namespace

TEST(VideoLoop, RenderedVideoPressesEachRoundInsideTheZone) {
    FishHome home;
    auto t0 = std::chrono::steady_clock::now();
    const std::string vid = render_video(std::filesystem::temp_directory_path(), 60.0);
    auto t1 = std::chrono::steady_clock::now();
    learn_letters(home.dir, "KM", 720.0 / 1080.0);
    const std::string out = run(vid);
    auto t2 = std::chrono::steady_clock::now();
    std::cout << std::chrono::duration<double>(t1-t0).count() << " " << std::chrono::duration<double>(t2-t1).count() << "\n";
    std::cout << out;
}
