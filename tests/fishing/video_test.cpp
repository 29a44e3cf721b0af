// The video test loop on a rendered, losslessly encoded video.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "core/image_file.h"
#include "fish_home.h"
#include "fishing/loops.h"
#include "wheel_render.h"

extern char** environ;

namespace {

constexpr double SIZE = fishtest::REPLAY_SIZE;

// The replay fixture, rendered once per process.
const std::string& wheel_video() {
    static const std::string path = [] {
        const std::string p = (fishtest::home_dir().parent_path() /
                               ("wheel-" + std::to_string(::getpid()) + ".mkv")).string();
        EXPECT_TRUE(fishtest::write_video(p, fishtest::replay_frames(), fishtest::REPLAY_FPS));
        return p;
    }();
    return path;
}

// Removes the rendered video when the program ends. It keeps its own copy of
// the path: the function-local static above may be destroyed first.
struct VideoCleanup {
    std::string path = wheel_video();
    ~VideoCleanup() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

void learn_letters(const std::filesystem::path& home, const std::string& letters) {
    std::filesystem::create_directories(home / "letters");
    for (char c : letters)
        core::write_image((home / "letters" / (std::string(1, c) + ".png")), fishtest::letter_mask(c, SIZE) * 255).ok();
}

std::vector<std::string> run(const FishHome& home, const std::string& path, bool debug = false) {
    std::ostringstream out;
    fishing::run_video(path, debug, out, home.paths());
    std::vector<std::string> ls;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) ls.push_back(l);
    return ls;
}

}  // namespace

TEST(VideoLoop, RenderedVideoGivesTheSameDecisionsOnEveryRun) {
    static VideoCleanup cleanup;
    FishHome home;
    learn_letters(home.dir, "KM");
    const auto first = run(home, wheel_video());
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first.front(), "video 640x720 templates=['K', 'M']");
    EXPECT_EQ(first.back(), "done");
    const std::regex press(R"(t=[ \d]{2}\d\.\d\ds  PRESS '([KM])'  fish=\d+deg  pred=(\d+)deg  omega=(-?\d+)deg/s)");
    int k = 0, m = 0;
    for (const auto& l : first) {
        std::smatch g;
        if (!std::regex_match(l, g, press)) continue;
        const double pred = std::stod(g[2]);
        if (g[1] == "K") {
            ++k;
            EXPECT_NEAR(pred, 100.0, 12.0) << l;
            EXPECT_GT(std::stod(g[3]), 0) << l;
        } else {
            ++m;
            EXPECT_NEAR(pred, 250.0, 12.0) << l;
            EXPECT_LT(std::stod(g[3]), 0) << l;
        }
    }
    EXPECT_GE(k, 1);
    EXPECT_GE(m, 1);
    // Nothing is caught in a recording: every judged press is a miss that
    // steps the first round's delay.
    EXPECT_NE(std::find_if(first.begin(), first.end(),
                           [](const std::string& l) {
                               return l.find("  'K' กดไม่ติด -> ปรับดีเลย์เป็น รอบ 1: 0.16 | ") != std::string::npos;
                           }),
              first.end());
    EXPECT_FALSE(std::filesystem::exists(home.dir / "debug"));

    // The same video again from the same start, and once more with the
    // processors kept busy: the decisions follow the video's time alone.
    FishHome again;
    learn_letters(again.dir, "KM");
    EXPECT_EQ(run(again, wheel_video()), first);

    FishHome busy;
    learn_letters(busy.dir, "KM");
    std::atomic<bool> stop{false};
    std::vector<std::thread> hogs;
    for (int i = 0; i < 3; ++i)
        hogs.emplace_back([&] {
            volatile double x = 0;
            while (!stop) x = x + 1.0;
        });
    const auto slowed = run(busy, wheel_video());
    stop = true;
    for (auto& h : hogs) h.join();
    EXPECT_EQ(slowed, first);
}

TEST(VideoLoop, DebugImagesAreNamedByFrame) {
    FishHome home;
    learn_letters(home.dir, "KM");
    const auto out = run(home, wheel_video(), true);
    int presses = 0;
    for (const auto& l : out) presses += l.find("PRESS") != std::string::npos;
    int images = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.dir / "debug")) {
        EXPECT_TRUE(std::regex_match(e.path().filename().string(), std::regex(R"(press_\d{5}\.png)")));
        ++images;
    }
    EXPECT_EQ(images, presses);
}

// A debug folder that takes no image (a file in its place): the replay goes
// on and says so once, not at every press.
TEST(VideoLoop, DebugImagesThatCannotBeWrittenAreSaidOnce) {
    FishHome home;
    learn_letters(home.dir, "KM");
    std::ofstream(home.dir / "debug") << "a file where the folder should be";
    const auto out = run(home, wheel_video(), true);
    int presses = 0, said = 0;
    for (const auto& l : out) {
        presses += l.find("PRESS") != std::string::npos;
        said += l.rfind("เซฟภาพ debug ลง debug/ ไม่ได้ (", 0) == 0;
    }
    EXPECT_GE(presses, 2);
    EXPECT_EQ(said, 1);
    EXPECT_EQ(out.back(), "done");
}

// What else lies in the letters folder (a FIFO, a link, an image of 8000 x 8000
// pixels) neither hangs nor slows the replay: its decisions are those of the
// clean folder.
TEST(VideoLoop, HostileFilesInTheLettersFolderChangeNothing) {
    FishHome clean;
    learn_letters(clean.dir, "KM");
    const auto expected = run(clean, wheel_video());
    FishHome home;
    learn_letters(home.dir, "KM");
    const auto letters = home.dir / "letters";
    ASSERT_EQ(::mkfifo((letters / "F.png").c_str(), 0644), 0);
    std::filesystem::create_symlink(letters / "K.png", letters / "L.png");
    ASSERT_TRUE(core::write_image((letters / "H.png"), cv::Mat::zeros(8000, 8000, CV_8U)).ok());
    EXPECT_EQ(run(home, wheel_video()), expected);
}

TEST(VideoLoop, AFileThatIsNoVideoIsAnError) {
    FishHome home;
    std::ofstream(home.dir / "junk.mkv") << "not a video";
    for (const auto& p : {home.dir / "missing.mkv", home.dir / "junk.mkv", home.dir})
        EXPECT_THROW(run(home, p.string()), std::runtime_error) << p;
}

TEST(VideoLoop, TheProgramSaysWhyAndFailsOnAPathThatCannotBeOpened) {
    FishHome home;
    const auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tarnwick-fish";
    const auto out = home.dir / "out.txt", err = home.dir / "err.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string t = tool.string(), mode = "video", path = (home.dir / "missing.mkv").string();
    char* argv[] = {t.data(), mode.data(), path.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, t.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream o(out), e(err);
    const std::string out_text(std::istreambuf_iterator<char>(o), {}), err_text(std::istreambuf_iterator<char>(e), {});
    EXPECT_EQ(out_text, "") << "no \"done\" for a video that was never read";
    EXPECT_EQ(err_text, "tarnwick-fish: cannot open the video " + path + "\n");
}
