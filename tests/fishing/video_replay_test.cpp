// The video test loop with everything in a program folder whose name holds
// Thai letters, on every system: the video itself, the learnt letters and the
// debug images of the presses.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "core/files.h"
#include "core/image_file.h"
#include "fish_home.h"
#include "fishing/loops.h"
#include "wheel_render.h"

namespace {

namespace fs = std::filesystem;

TEST(VideoReplay, AVideoInAThaiFolderIsReplayedWithItsLettersAndDebugImages) {
    FishHome home;
    ASSERT_NE(core::path_to_utf8(home.dir).find("ทดสอบ"), std::string::npos);
    fs::create_directories(home.dir / "letters");
    for (char c : std::string("KM"))
        ASSERT_TRUE(core::write_image(home.dir / "letters" / (std::string(1, c) + ".png"),
                                      fishtest::letter_mask(c, fishtest::REPLAY_SIZE) * 255)
                        .ok());
    const fs::path video = home.dir / core::path_from_utf8("วิดีโอ ปลา.mkv");
    ASSERT_TRUE(fishtest::write_video(core::path_to_utf8(video), fishtest::replay_frames(), fishtest::REPLAY_FPS));
    ASSERT_TRUE(fs::is_regular_file(video));

    std::ostringstream out;
    fishing::run_video(core::path_to_utf8(video), true, out, home.paths());
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "video 640x720 templates=['K', 'M']");
    EXPECT_EQ(lines.back(), "done");
    std::set<std::string> pressed;
    int presses = 0;
    const std::regex press(R"(t=[ \d]{2}\d\.\d\ds  PRESS '([KM])'.*)");
    for (const auto& l : lines) {
        std::smatch g;
        if (std::regex_match(l, g, press)) {
            pressed.insert(g[1]);
            ++presses;
        }
    }
    EXPECT_EQ(pressed, (std::set<std::string>{"K", "M"}));
    int images = 0;
    for (const auto& e : fs::directory_iterator(home.dir / "debug")) {
        EXPECT_FALSE(core::read_image(e.path(), cv::IMREAD_COLOR).value_or(cv::Mat()).empty()) << e.path();
        ++images;
    }
    EXPECT_EQ(images, presses);
}

}  // namespace
