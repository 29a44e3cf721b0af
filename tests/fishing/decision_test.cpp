// Press prediction and decision, and the catch check with its learning, on
// the loop's clock as the tests give it.

#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "core/image_file.h"
#include "core/files.h"
#include "fish_home.h"
#include "fishing/detector.h"
#include "fishing/predict.h"
#include "portable.h"

using fishing::Angles;
using fishing::Detector;

namespace {

Angles zone(double centre, double half) {
    Angles a;
    for (int k = -10; k <= 10; ++k) a.push_back(centre + half * k / 10.0);
    return a;
}

std::string file_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(PressAngle, NeedsThreeSamplesOverATenthAndAHalfAndPredictsByTheRoundDelay) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    EXPECT_FALSE(d.press_angle(std::nullopt, 0.0));
    EXPECT_TRUE(d.fish_hist.empty());
    EXPECT_FALSE(d.press_angle(10.0, 0.0));
    EXPECT_FALSE(d.press_angle(22.0, 0.06));
    // Three samples spanning exactly 0.12 s: an estimate of 200 deg/s.
    auto p = d.press_angle(34.0, 0.12);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(d.last_omega, 200.0);
    EXPECT_NEAR(*p, 34.0 + 200.0 * 0.12, 1e-9);
    EXPECT_NEAR(d.round_rotation, 24.0, 1e-9);
    EXPECT_NEAR(d.rot_time, 0.12, 1e-12);
}

TEST(PressAngle, RestartRulesAndTheSeam) {
    struct Case {
        const char* name;
        double t1, a1;  // the second sample after (0.0, 100.0)
        bool restarted;
    };
    const std::vector<Case> cases = {
        {"gap of exactly 0.25 s", 0.25, 110.0, false},
        {"gap above 0.25 s", 0.2501, 110.0, true},
        {"step of exactly 60", 0.1, 160.0, false},
        {"step above 60", 0.1, 160.5, true},
    };
    for (const auto& c : cases) {
        FishHome home;
        Detector d(1920, 1080, home.paths());
        (void)d.press_angle(100.0, 0.0);
        (void)d.press_angle(c.a1, c.t1);
        EXPECT_EQ(d.fish_hist.size(), c.restarted ? 1u : 2u) << c.name;
        EXPECT_EQ(d.round_rotation, c.restarted ? 0.0 : c.a1 - 100.0) << c.name;
    }
    FishHome home;
    Detector d(1920, 1080, home.paths());
    (void)d.press_angle(358.0, 0.0);
    (void)d.press_angle(2.0, 0.02);
    EXPECT_DOUBLE_EQ(d.round_rotation, 4.0);
}

TEST(PressAngle, WholeRoundMeanFromHalfATurnAndStoredFromThreeHundred) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d.round_no = 2;
    // Sixty frames a second at 180 deg/s minus a little jitter in the pairs.
    double t = 0.0, a = 0.0;
    for (int i = 0; i <= 60; ++i) {
        (void)d.press_angle(std::fmod(a, 360.0), t);
        t += 1.0 / 60.0;
        a += (i % 2 ? 2.0 : 4.0);
    }
    // Now 180 degrees over a second: the whole-round mean is used...
    EXPECT_GE(std::abs(d.round_rotation), 180.0);
    EXPECT_NEAR(d.last_omega, d.round_rotation / d.rot_time, 1e-9);
    EXPECT_FALSE(d.round_omega.count(2)) << "stored only from 300 degrees";
    for (int i = 0; i < 45; ++i) {
        (void)d.press_angle(std::fmod(a, 360.0), t);
        t += 1.0 / 60.0;
        a += 3.0;
    }
    ASSERT_TRUE(d.round_omega.count(2));
    EXPECT_NEAR(d.round_omega[2], d.last_omega, 1e-9);
}

TEST(ReadyToPress, Table) {
    struct Case {
        double rotation;
        int letter_streak, omega_streak;
        std::optional<double> prior;
        double omega;
        bool ready;
    };
    const std::vector<Case> cases = {
        {179.9, 5, 0, std::nullopt, 200, false}, {180.0, 5, 0, std::nullopt, 200, true},
        {180.0, 4, 9, std::nullopt, 200, false}, {100.0, 5, 0, -200.0, 165, true},
        {100.0, 5, 0, -200.0, 155, false},       {-100.0, 5, 0, 200.0, -240, true},
        {60.0, 5, 4, std::nullopt, 200, true},   {59.0, 5, 4, -200.0, 165, false},
    };
    for (const auto& c : cases) {
        FishHome home;
        Detector d(1920, 1080, home.paths());
        d.round_rotation = c.rotation;
        d.letter_streak = c.letter_streak;
        d.omega_streak = c.omega_streak;
        d.last_omega = c.omega;
        if (c.prior) d.round_omega[0] = *c.prior;
        EXPECT_EQ(d.ready_to_press(), c.ready) << c.rotation << " " << c.omega;
    }
}

TEST(InZone, WindowFromOneBeforeToHalfTheHalfWidthPast) {
    struct Case {
        double fish, half, omega;
        bool in;
    };
    const std::vector<Case> cases = {
        // The circular-mean centre lies within a hair of 200, so the bounds are
        // probed a thousandth of a degree inside and a hundredth outside.
        {199.001, 6, 100, true},  {198.99, 6, 100, false}, {203.999, 6, 100, true},
        {204.01, 6, 100, false},  {209.999, 20, 100, true}, {210.01, 20, 100, false},
        {200.999, 20, -100, true}, {201.01, 20, -100, false}, {190.001, 20, -100, true},
        {189.99, 20, -100, false}, {199.001, 20, 0.0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(fishing::in_zone(c.fish, zone(200.0, c.half), c.omega), c.in) << c.fish;
    EXPECT_FALSE(fishing::in_zone(std::nullopt, zone(200.0, 20), 100));
    EXPECT_FALSE(fishing::in_zone(200.0, Angles(9, 200.0), 100));
}

TEST(TimeToZone, SpeedFloorAndJustPastTheCentre) {
    const Angles z = zone(100.0, 20);
    EXPECT_FALSE(fishing::time_to_zone(50.0, z, 29.9));
    EXPECT_NEAR(*fishing::time_to_zone(50.0, z, 30.0), 50.0 / 30.0, 1e-9);
    EXPECT_NEAR(*fishing::time_to_zone(150.0, z, -100.0), 0.5, 1e-9);
    EXPECT_EQ(*fishing::time_to_zone(103.0, z, 100.0), 0.0);
    EXPECT_NEAR(*fishing::time_to_zone(105.0, z, 100.0), 3.55, 1e-9);
    EXPECT_FALSE(fishing::time_to_zone(std::nullopt, z, 100.0));
    EXPECT_FALSE(fishing::time_to_zone(50.0, Angles{}, 100.0));
}

namespace {

// A detector with letter and green count as at a press.
Detector pressed(const FishHome& home, const std::string& letter, bool guess, int green, double t, int round = 0) {
    Detector d(1920, 1080, home.paths());
    d.current_letter = letter;
    d.letter_is_guess = guess;
    d.round_no = round;
    d.last_green = green;
    if (guess) {
        cv::Mat m = cv::Mat::zeros(20, 20, CV_8U);
        m(cv::Rect(4, 2, 8, 15)) = 1;
        d.guess_mask = m;
        d.guess_color = cv::Mat(20, 20, CV_8UC3, cv::Scalar(30, 30, 200));
    }
    d.note_press(t);
    return d;
}

}  // namespace

TEST(CatchCheck, CaughtAtEightyMoreGreenAndOnlyAfterTheTimeOutOtherwise) {
    FishHome home;
    Detector d = pressed(home, "K", false, 12, 5.0);
    ASSERT_TRUE(d.pending_verify);
    d.last_green = 12 + 79;
    EXPECT_FALSE(d.check_verify(6.5)) << "1.5 s exactly is still pending";
    d.last_green = 12 + 80;
    auto ev = d.check_verify(6.6);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, "caught");
    EXPECT_EQ(ev->info, "รอบ 1: 0.12");
    EXPECT_FALSE(d.pending_verify);
    EXPECT_EQ(file_text(home.dir / "latency.txt"), "0.120 0.120 0.120 0.120 0.120 0.120");
}

TEST(CatchCheck, CatchesMeasureTheDelayAndOneMissThenDoesNotMoveIt) {
    FishHome home;
    // Frames every 1/60 s; the catch text first shows 0.2 s after the press:
    // it came in the middle of the last frame gap, at 0.2 - 1/120 s.
    Detector d = pressed(home, "K", false, 0, 5.0, 1);
    const double f = 1.0 / 60.0;
    for (int i = 1; i < 12; ++i) EXPECT_FALSE(d.check_verify(5.0 + i * f));
    d.last_green = 200;
    ASSERT_EQ(d.check_verify(5.0 + 12 * f)->kind, "caught");
    EXPECT_NEAR(d.lat[1], 0.2 - f / 2, 1e-9);
    // Rounds without catches of their own take it too.
    for (int k : {0, 2, 5}) EXPECT_NEAR(d.lat[static_cast<std::size_t>(k)], 0.2 - f / 2, 1e-9);
    EXPECT_EQ(file_text(home.dir / "latency.txt"), "0.192 0.192 0.192 0.192 0.192 0.192");

    // One miss in round index 1 keeps the delay; a second in a row steps it.
    auto miss = [&](double t0) {
        d.last_green = 0;
        d.current_letter = "K";
        d.note_press(t0);
        return d.check_verify(t0 + 1.6);
    };
    EXPECT_EQ(miss(10.0)->info.substr(0, std::string("รอบ 2: 0.19").size()), "รอบ 2: 0.19");
    EXPECT_NEAR(d.lat[1], 0.2 - f / 2, 1e-9);
    (void)miss(20.0);
    EXPECT_NEAR(d.lat[1], 0.2 - f / 2 + 0.04, 1e-9);
    EXPECT_NEAR(d.lat[0], 0.2 - f / 2, 1e-9);
}

TEST(CatchCheck, APressWhilePendingIsNoCheckOfItsOwnAndSpoilsLearning) {
    FishHome home;
    Detector d = pressed(home, "K", true, 0, 5.0);
    d.current_letter = "M";
    d.last_green = 500;
    d.note_press(5.5);
    EXPECT_EQ(d.pending_verify->letter, "K");
    EXPECT_EQ(d.last_press_time, 5.5);
    auto ev = d.check_verify(5.6);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, "caught");
    EXPECT_EQ(ev->info, "รอบ 1: 0.12 (มีกดซ้อน ไม่เรียน template)");
    EXPECT_FALSE(d.templates.find("K"));
    EXPECT_FALSE(std::filesystem::exists(home.dir / "letters"));

    // No letter in force: only the press time moves.
    Detector e(1920, 1080, home.paths());
    e.verify_green_max = 7;
    e.note_press(3.0);
    EXPECT_FALSE(e.pending_verify);
    EXPECT_EQ(e.last_press_time, 3.0);
    EXPECT_EQ(e.verify_green_max, 7);
}

TEST(CatchCheck, CaughtGuessIsLearnt) {
    FishHome home;
    Detector d = pressed(home, "K", true, 0, 5.0);
    d.guess_mask = cv::Mat::zeros(3, 3, CV_8U);  // later frames do not reach the record
    d.last_green = 100;
    auto ev = d.check_verify(5.2);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, "learned");
    EXPECT_TRUE(std::filesystem::exists(core::path_from_utf8(ev->info)));
    ASSERT_TRUE(d.templates.find("K"));
    ASSERT_EQ(d.templates.find("K")->size(), 1u);
    EXPECT_EQ(d.templates.find("K")->front().size(), cv::Size(20, 20));
}

TEST(CatchCheck, WrongGuessSavesNumberedReviewImages) {
    FishHome home;
    const auto review = home.dir / "letters" / "review";
    std::filesystem::create_directories(review);
    for (int k = 1; k <= 3; ++k)
        std::ofstream(review / ("guess_A_00" + std::to_string(k) + ".png")) << "x";
    Detector d = pressed(home, "A", true, 0, 5.0);
    auto ev = d.check_verify(6.51);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, "wrong");
    EXPECT_EQ(ev->info, core::path_to_utf8(review / "guess_A_004.png"));
    EXPECT_EQ(d.unknown_count, 4);
    cv::Mat m = core::read_image((review / "guess_A_004.png"), cv::IMREAD_UNCHANGED).value_or(cv::Mat());
    ASSERT_EQ(m.type(), CV_8U);
    EXPECT_EQ(cv::countNonZero(m == 255), 8 * 15);
    EXPECT_TRUE(std::filesystem::exists(review / "guess_A_004_color.png"));
    EXPECT_FALSE(std::filesystem::exists(home.dir / "latency.txt")) << "a wrong guess leaves the delays";

    d.current_letter = "?";
    d.note_press(8.0);
    ev = d.check_verify(9.6);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->info, core::path_to_utf8(review / "guess_QMARK_005.png"));
}

// Links in the review folder with the names the images would take, leading to
// a file elsewhere or nowhere: the mask goes under the next free name, and
// nothing is written or created through a link.
TEST(CatchCheck, ReviewImagesNeverGoThroughLinks) {
    namespace fs = std::filesystem;
    FishHome home;
    const auto review = home.dir / "letters" / "review";
    fs::create_directories(review);
    const fs::path outside = home.dir / "elsewhere.conf";
    std::ofstream(outside) << "keep me";
    if (!test_support::make_file_link(outside, review / "guess_A_001.png"))
        GTEST_SKIP() << "this system makes no symbolic links";
    ASSERT_TRUE(test_support::make_file_link(home.dir / "made.png", review / "guess_A_002.png"));
    ASSERT_TRUE(test_support::make_file_link(outside, review / "guess_A_003_color.png"));
    Detector d = pressed(home, "A", true, 0, 5.0);
    auto ev = d.check_verify(6.51);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->info, core::path_to_utf8(review / "guess_A_003.png"));
    EXPECT_EQ(file_text(outside), "keep me");
    EXPECT_FALSE(fs::exists(home.dir / "made.png"));
    EXPECT_FALSE(core::read_image((review / "guess_A_003.png"), cv::IMREAD_COLOR).value_or(cv::Mat()).empty());
    // The colour square's name replaces the link that stood there.
    EXPECT_FALSE(fs::is_symlink(review / "guess_A_003_color.png"));
    EXPECT_FALSE(core::read_image((review / "guess_A_003_color.png"), cv::IMREAD_COLOR).value_or(cv::Mat()).empty());
}

TEST(CatchCheck, ReviewImageThatCannotBeWrittenIsSaidSo) {
    FishHome home;
    const auto review = home.dir / "letters" / "review";
    std::filesystem::create_directories(review);
    Detector d = pressed(home, "A", true, 0, 5.0);
    std::filesystem::permissions(review, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto ev = d.check_verify(7.0);
    std::filesystem::permissions(review, std::filesystem::perms::owner_all);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, "wrong");
    if (!test_support::ignores_file_permissions()) {
        EXPECT_NE(ev->info.find("(เขียนไฟล์ไม่สำเร็จ)"), std::string::npos) << ev->info;
    }
}

// A file in the place of the letters folder or of its review folder: a caught
// guess is still caught and a missed one still judged, each saying what could
// not be written; the catch check never throws, so the bot goes on.
TEST(CatchCheck, AFileInThePlaceOfTheFoldersEndsNothing) {
    struct Case {
        const char* file;  // below the program folder
        bool caught;
        const char* kind;
    };
    const Case cases[] = {
        {"letters", true, "caught"},
        {"letters", false, "wrong"},
        {"letters/review", false, "wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.caught ? ", caught" : ", missed"));
        FishHome home;
        std::filesystem::create_directories((home.dir / c.file).parent_path());
        std::ofstream(home.dir / c.file) << "a file where the folder should be";
        Detector d = pressed(home, "K", true, 0, 5.0);
        if (c.caught) d.last_green = 100;
        std::optional<fishing::VerifyEvent> ev;
        ASSERT_NO_THROW(ev = d.check_verify(c.caught ? 5.2 : 6.6));
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->kind, c.kind);
        if (!c.caught) {
            EXPECT_NE(ev->info.find("(เขียนไฟล์ไม่สำเร็จ)"), std::string::npos) << ev->info;
        }
        EXPECT_EQ(file_text(home.dir / c.file), "a file where the folder should be");
    }
}

TEST(CatchCheck, MissedSureLetterStepsItsRoundsDelayAndWraps) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d.round_no = 7;  // round index 5
    std::vector<std::string> shown;
    for (int k = 0; k < 9; ++k) {
        d.current_letter = "K";
        d.last_green = 12;
        d.note_press(10.0 * k);
        d.verify_green_max = 35;
        auto ev = d.check_verify(10.0 * k + 1.6);
        ASSERT_TRUE(ev);
        ASSERT_EQ(ev->kind, "missed");
        shown.push_back(ev->info.substr(0, ev->info.find(" |")));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"รอบ 6: 0.16", "รอบ 6: 0.20", "รอบ 6: 0.24", "รอบ 6: 0.28",
                                               "รอบ 6: 0.32", "รอบ 6: 0.36", "รอบ 6: 0.40", "รอบ 6: 0.08",
                                               "รอบ 6: 0.12"}));
    EXPECT_EQ(file_text(home.dir / "latency.txt"), "0.120 0.120 0.120 0.120 0.120 0.120");

    Detector e(1920, 1080, home.paths());
    e.round_no = 1;
    e.current_letter = "K";
    e.last_green = 12;
    e.note_press(0.0);
    e.verify_green_max = 35;
    auto ev = e.check_verify(2.0);
    EXPECT_EQ(ev->info, "รอบ 2: 0.16 | เขียวสูงสุดตอนรอผล 35 (ฐาน 12 ต้องถึง 92 ถึงนับว่า CAUGHT)");
    EXPECT_EQ(file_text(home.dir / "latency.txt"), "0.120 0.160 0.120 0.120 0.120 0.120");

    // With a fixed delay nothing steps and a low one earns the hint.
    Detector f(1920, 1080, home.paths());
    f.fixed_latency = 0.1;
    f.current_letter = "K";
    f.note_press(0.0);
    ev = f.check_verify(2.0);
    EXPECT_NE(ev->info.find("รอบ 1: 0.10 | "), std::string::npos);
    EXPECT_NE(ev->info.find(" | ⚠ ดีเลย์คงที่ต่ำ — ถ้าเห็นปลาเลยโซนตอนกด ลองเพิ่มเป็น 0.14-0.15"), std::string::npos);
    EXPECT_EQ(f.lat[0], 0.12);
}

TEST(CatchCheck, DelayFileIsReplacedWholeAndAFolderInTheWayIsNoError) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    d.lat[3] = 0.2;
    d._save_latency();
    EXPECT_EQ(file_text(home.dir / "latency.txt"), "0.120 0.120 0.120 0.200 0.120 0.120");
    std::filesystem::remove(home.dir / "latency.txt");
    std::filesystem::create_directory(home.dir / "latency.txt");
    EXPECT_NO_THROW(d._save_latency());
    EXPECT_TRUE(std::filesystem::is_directory(home.dir / "latency.txt"));
}

TEST(CatchCheck, AddLatSampleTakesTheMedianOfClampedSamples) {
    FishHome home;
    Detector d(1920, 1080, home.paths());
    (void)d.add_lat_sample(1, 0.10);
    EXPECT_DOUBLE_EQ(d.add_lat_sample(1, 0.20), 0.15);
    EXPECT_DOUBLE_EQ(d.add_lat_sample(9, 0.5), 0.4);
    EXPECT_EQ(d.lat_samples[5], std::vector<double>{0.4});
    d.fixed_latency = 0.3;
    EXPECT_EQ(d.add_lat_sample(0, 0.1), 0.3);
    EXPECT_FALSE(d.lat_samples.count(0));
}
