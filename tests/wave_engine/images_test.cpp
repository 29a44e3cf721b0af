// The result watch, failure captures and the diagnostic images.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>

#include "core/image_file.h"
#include "portable.h"
#include "world.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

const Region RESULT{10, 10, 40, 20};

core::Json result_region() { return core::Json{{"left", 10}, {"top", 10}, {"width", 40}, {"height", 20}}; }

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

cv::Mat sample_frame() {
    cv::Mat f(20, 30, CV_8UC3);
    cv::randu(f, cv::Scalar::all(0), cv::Scalar::all(255));
    return f;
}

struct WatchCase {
    const char* name;
    cv::Scalar green, red;  // painted in the left and right halves of the notice (black: none)
    const char* outcome;    // "" = none
    const char* line;
};

TEST(ResultWatch, VerdictCountsAndLine) {
    const cv::Scalar none(0, 0, 0), green(0, 200, 0), red(0, 0, 220);
    const WatchCase cases[] = {
        {"green", green, none, "success", "ผลรอบนี้: ✓ สำเร็จ  (สะสม: สำเร็จ 1 / เฟล 0)"},
        {"red", none, red, "fail", "ผลรอบนี้: ✗ เฟล  (สะสม: สำเร็จ 0 / เฟล 1)"},
        {"as much green as red", green, red, "success", "ผลรอบนี้: ✓ สำเร็จ  (สะสม: สำเร็จ 1 / เฟล 0)"},
        {"nothing in the window", none, none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.host.settings["result_region"] = result_region();
        w.host.settings["save_fails"] = false;
        w.paint = [&](cv::Mat& img, const platform::fake::FrameContext&) {
            fill(img, Region{10, 10, 20, 20}, c.green);
            fill(img, Region{30, 10, 20, 20}, c.red);
        };
        auto run = w.make_run();
        cv::Mat frame = sample_frame();
        std::vector<std::string> letters{"Q", "W", "E"};
        auto o = run->_watch_result(&frame, &letters);
        EXPECT_EQ(o.value_or(""), c.outcome);
        if (*c.outcome) {
            EXPECT_EQ(w.screen.grabbed().size(), 1u);
            EXPECT_EQ(w.host.logs(), std::vector<std::string>{c.line});
            EXPECT_EQ(w.rounds.size(), 1u);
        } else {
            // 2.5 s of polls 0.05 s apart (the last may fall on the edge), nothing counted or logged.
            EXPECT_NEAR(static_cast<double>(w.screen.grabbed().size()), 50.5, 0.5);
            EXPECT_TRUE(w.host.logs().empty());
            EXPECT_TRUE(w.rounds.empty());
        }
        EXPECT_FALSE(fs::exists(w.host.dir / "fails"));
    }
}

TEST(ResultWatch, NoRegionNoWindowOrAStopMeanNoVerdict) {
    const std::vector<std::pair<const char*, std::function<void(World&)>>> cases = {
        {"result_region null", [](World& w) { w.host.settings["result_region"] = nullptr; }},
        {"result_region empty", [](World& w) { w.host.settings["result_region"] = core::Json::object(); }},
        {"a window of 0 s", [](World& w) { w.host.settings["result_watch_secs"] = 0; }},
        {"stopped", [](World& w) { w.stop.request_stop(); }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        World w;
        w.host.settings["result_region"] = result_region();
        w.paint = [](cv::Mat& img, const platform::fake::FrameContext&) { fill(img, RESULT, cv::Scalar(0, 0, 220)); };
        setup(w);
        auto run = w.make_run();
        cv::Mat frame = sample_frame();
        EXPECT_FALSE(run->_watch_result(&frame, nullptr).has_value());
        EXPECT_TRUE(w.screen.grabbed().empty());
        EXPECT_TRUE(w.rounds.empty());
        EXPECT_TRUE(w.host.logs().empty());
    }
    // A hand-edited value that is no region is not chosen either: no verdict,
    // and one line for the whole run however often the watch comes.
    {
        World w;
        w.host.settings["result_region"] = core::Json{{"left", "x"}, {"top", 1}};
        auto run = w.make_run();
        cv::Mat frame = sample_frame();
        EXPECT_FALSE(run->_watch_result(&frame, nullptr).has_value());
        EXPECT_FALSE(run->_watch_result(&frame, nullptr).has_value());
        EXPECT_TRUE(w.screen.grabbed().empty());
        EXPECT_TRUE(w.rounds.empty());
        ASSERT_EQ(w.host.logs().size(), 1u);
        EXPECT_NE(w.host.logs()[0].find("ถือว่ายังไม่ได้เลือก"), std::string::npos);
    }
    // A stop during the watch ends it at the next test.
    World w;
    w.host.settings["result_region"] = result_region();
    double t0 = w.clock.now();
    w.on_time = [&](double t) {
        if (t - t0 > 0.12) w.stop.request_stop();
    };
    auto run = w.make_run();
    EXPECT_FALSE(run->_watch_result(nullptr, nullptr).has_value());
    EXPECT_EQ(w.screen.grabbed().size(), 3u);
}

TEST(FailCapture, NameCarriesDateTimeAndOnlyCapitals) {
    struct Case {
        std::vector<std::string> letters;
        const char* piece;
    };
    const Case cases[] = {
        {{"Q", "W", "E"}, "QWE"},
        {{}, "unknown"},
        {{"", ""}, "unknown"},
        {{"Q", "", "E"}, "QE"},
        {{"Q", "../x"}, "unknown"},
        {{"ก"}, "unknown"},
        {{"q"}, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wave_engine::fail_capture_name("20250314_153012", 1, c.letters),
                  std::string("20250314_153012_") + c.piece + ".png");
    EXPECT_EQ(wave_engine::fail_capture_name("20250314_153012", 2, {"A"}), "20250314_153012_x2_A.png");
    EXPECT_EQ(wave_engine::local_stamp(0).size(), 15u);
}

TEST(FailCapture, RedNoticeSavesTheFrameLosslesslyAndNeverReplacesOne) {
    World w;
    w.host.settings["result_region"] = result_region();
    w.paint = [](cv::Mat& img, const platform::fake::FrameContext&) { fill(img, RESULT, cv::Scalar(0, 0, 220)); };
    auto run = w.make_run();
    cv::Mat a = sample_frame(), b = sample_frame(), c = sample_frame();
    std::vector<std::string> letters{"Q", "W", "E"}, others{"A", "B"};
    ASSERT_EQ(run->_watch_result(&a, &letters).value_or(""), "fail");
    ASSERT_EQ(run->_watch_result(&b, &letters).value_or(""), "fail");  // the same second
    ASSERT_EQ(run->_watch_result(&c, &others).value_or(""), "fail");   // and other letters
    // Name order is the order of the saves.
    auto files = files_in(w.host.dir / "fails");
    std::string stamp = wave_engine::local_stamp(w.clock.wall());
    EXPECT_EQ(files, (std::vector<std::string>{stamp + "_QWE.png", stamp + "_x2_QWE.png", stamp + "_x3_AB.png"}));
    auto logs = w.host.logs();
    EXPECT_EQ(logs[0], "ผลรอบนี้: ✗ เฟล  (สะสม: สำเร็จ 0 / เฟล 1)  → เซฟ " + stamp + "_QWE.png");
    EXPECT_EQ(logs[1], "ผลรอบนี้: ✗ เฟล  (สะสม: สำเร็จ 0 / เฟล 2)  → เซฟ " + stamp + "_x2_QWE.png");
    cv::Mat back = core::read_image((w.host.dir / "fails" / files[0]), cv::IMREAD_COLOR).value_or(cv::Mat());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(cv::norm(back, a, cv::NORM_INF), 0.0);
}

TEST(FailCapture, NoFileWithoutFrameOrWithTheOptionOff) {
    for (bool with_frame : {false, true}) {
        World w;
        w.host.settings["result_region"] = result_region();
        w.host.settings["save_fails"] = with_frame ? false : true;
        w.paint = [](cv::Mat& img, const platform::fake::FrameContext&) { fill(img, RESULT, cv::Scalar(0, 0, 220)); };
        auto run = w.make_run();
        cv::Mat f = sample_frame();
        EXPECT_EQ(run->_watch_result(with_frame ? &f : nullptr, nullptr).value_or(""), "fail");
        EXPECT_FALSE(fs::exists(w.host.dir / "fails"));
        EXPECT_EQ(w.host.logs(), std::vector<std::string>{"ผลรอบนี้: ✗ เฟล  (สะสม: สำเร็จ 0 / เฟล 1)"});
    }
}

TEST(FailCapture, AFolderThatTakesNoFileGivesTwoLinesAndStillAFail) {
    World w;
    w.host.settings["result_region"] = result_region();
    std::ofstream(w.host.dir / "fails") << "a file where the folder should be";
    w.paint = [](cv::Mat& img, const platform::fake::FrameContext&) { fill(img, RESULT, cv::Scalar(0, 0, 220)); };
    auto run = w.make_run();
    cv::Mat f = sample_frame();
    EXPECT_EQ(run->_watch_result(&f, nullptr).value_or(""), "fail");
    auto logs = w.host.logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("เซฟรูปเฟลไม่สำเร็จ: ", 0), 0u) << logs[0];
    EXPECT_EQ(logs[1], "ผลรอบนี้: ✗ เฟล  (สะสม: สำเร็จ 0 / เฟล 1)");
    EXPECT_EQ(w.rounds, std::vector<bool>{false});
}

TEST(EscDebug, ScopeImageWithBoxesAndTheWholeMonitor) {
    World w;
    w.det.counts = {2};
    w.det.boxes = [](int) { return Row{Box{5, 6, 10, 12}, Box{40, 6, 10, 12}}; };
    w.host.monitor = 0;  // falls back to monitor 1
    auto run = w.make_run();
    std::string note = run->_save_esc_debug(Region{100, 200, 400, 100});
    std::string stem = "esc_" + wave_engine::local_stamp(w.clock.wall());
    EXPECT_EQ(note, " (เซฟภาพ debug/" + stem + "_*.png, เห็น 2 กล่อง)");
    cv::Mat scope = core::read_image((w.host.dir / "debug" / (stem + "_scope.png")), cv::IMREAD_COLOR).value_or(cv::Mat());
    cv::Mat full = core::read_image((w.host.dir / "debug" / (stem + "_full.png")), cv::IMREAD_COLOR).value_or(cv::Mat());
    ASSERT_EQ(scope.size(), cv::Size(400, 100));
    ASSERT_EQ(full.size(), cv::Size(640, 360));
    // The frame's right and bottom lines lie on x + w and y + h.
    EXPECT_EQ(scope.at<cv::Vec3b>(6, 15), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(scope.at<cv::Vec3b>(18, 5), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(scope.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0));
    // A second save in the same second keeps the first pair, and sorts after it.
    EXPECT_EQ(run->_save_esc_debug(Region{100, 200, 400, 100}), " (เซฟภาพ debug/" + stem + "_x2_*.png, เห็น 2 กล่อง)");
    EXPECT_EQ(files_in(w.host.dir / "debug"), (std::vector<std::string>{stem + "_full.png", stem + "_scope.png",
                                                                        stem + "_x2_full.png", stem + "_x2_scope.png"}));
}

TEST(EscDebug, FailuresGiveOneLineAndAnEmptyNote) {
    const std::vector<std::pair<const char*, std::function<void(World&)>>> cases = {
        {"debug cannot be made", [](World& w) { std::ofstream(w.host.dir / "debug") << "x"; }},
        {"the monitor list fails", [](World& w) { w.screen.set_monitor_failure("gone"); }},
        {"val_min is no number", [](World& w) { w.host.live_val_min.reset(); }},
        {"the detector throws", [](World& w) { w.det.throw_on = "count"; }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        World w;
        setup(w);
        auto run = w.make_run();
        EXPECT_EQ(run->_save_esc_debug(Region{100, 200, 400, 100}), "");
        auto logs = w.host.logs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].rfind("เซฟภาพ debug ก่อนกด Esc ไม่สำเร็จ: ", 0), 0u) << logs[0];
    }
}

TEST(IdleDebug, SavesTheFrameOrSaysWhyNot) {
    {
        World w;
        auto run = w.make_run();
        cv::Mat f = sample_frame();
        run->_save_idle_debug(f, 2);
        std::string name = "idle_" + wave_engine::local_stamp(w.clock.wall()) + "_scope.png";
        EXPECT_EQ(w.host.logs(), std::vector<std::string>{"(เซฟกรอบแคบตอนคลื่นหาย debug/" + name + ", เห็น 2 กล่อง)"});
        EXPECT_TRUE(fs::exists(w.host.dir / "debug" / name));
    }
    World w;
    std::ofstream(w.host.dir / "debug") << "x";
    auto run = w.make_run();
    run->_save_idle_debug(sample_frame(), 0);
    auto logs = w.host.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("เซฟภาพ debug ตอนคลื่นหายไม่สำเร็จ: ", 0), 0u);
}

// A link with the name an image would take, leading to a file elsewhere or
// nowhere: the image goes under another name, whole, and nothing is written or
// created through the link.
TEST(SaveFolder, ALinkWithTheImagesNameIsPassedOverNeverWrittenThrough) {
    struct Save {
        const char* folder;
        std::function<std::string(const std::string& stamp)> first_name;
        std::function<void(wave_engine::Run&)> save;
    };
    const std::vector<Save> saves = {
        {"fails", [](const std::string& st) { return st + "_QWE.png"; },
         [](wave_engine::Run& r) {
             std::vector<std::string> letters{"Q", "W", "E"};
             EXPECT_TRUE(r._save_fail_capture(sample_frame(), &letters));
         }},
        {"debug", [](const std::string& st) { return "esc_" + st + "_full.png"; },
         [](wave_engine::Run& r) { EXPECT_NE(r._save_esc_debug(Region{100, 200, 400, 100}), ""); }},
        {"debug", [](const std::string& st) { return "idle_" + st + "_scope.png"; },
         [](wave_engine::Run& r) { r._save_idle_debug(sample_frame(), 1); }},
    };
    for (const auto& save : saves) {
        for (bool dangling : {false, true}) {
            World w;
            const std::string name = save.first_name(wave_engine::local_stamp(w.clock.wall()));
            SCOPED_TRACE(name + (dangling ? " leading nowhere" : " leading to a file"));
            const fs::path outside = w.host.dir / "elsewhere.conf";
            if (!dangling) std::ofstream(outside) << "keep me";
            const fs::path folder = w.host.dir / save.folder;
            fs::create_directories(folder);
            if (!test_support::make_file_link(outside, folder / name))
                GTEST_SKIP() << "no symbolic links on this system";
            auto run = w.make_run();
            save.save(*run);
            EXPECT_TRUE(fs::is_symlink(folder / name));
            if (dangling) {
                EXPECT_FALSE(fs::exists(outside)) << "created through the link";
            } else {
                std::ifstream in(outside);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
            }
            int images = 0;
            for (const auto& e : fs::directory_iterator(folder))
                if (e.is_regular_file() && !e.is_symlink() && e.path().extension() == ".png") {
                    ++images;
                    EXPECT_FALSE(core::read_image(e.path(), cv::IMREAD_COLOR).value_or(cv::Mat()).empty()) << e.path();
                }
            EXPECT_GE(images, 1);
            EXPECT_EQ(files_in(folder).size(), static_cast<std::size_t>(images) + 1) << "no temporary file left";
        }
    }
}

// A program folder deep enough that the folders can be made but no image name
// inside them can even be looked up (the lookup fails with "name too long"):
// each save must give up with its error line, not search for a free name forever.
TEST(SaveFolder, ANameThatCannotBeLookedUpEndsTheSaveWithItsLine) {
    const std::vector<std::pair<const char*, std::function<void(wave_engine::Run&)>>> saves = {
        {"เซฟรูปเฟลไม่สำเร็จ: ", [](wave_engine::Run& r) { EXPECT_FALSE(r._save_fail_capture(sample_frame(), nullptr)); }},
        {"เซฟภาพ debug ก่อนกด Esc ไม่สำเร็จ: ",
         [](wave_engine::Run& r) { EXPECT_EQ(r._save_esc_debug(Region{100, 200, 400, 100}), ""); }},
        {"เซฟภาพ debug ตอนคลื่นหายไม่สำเร็จ: ", [](wave_engine::Run& r) { r._save_idle_debug(sample_frame(), 1); }},
    };
    for (const auto& [line, save] : saves) {
        SCOPED_TRACE(line);
        World w;
        const fs::path root = w.host.dir;
        fs::path deep = root;
        while (deep.string().size() < 3870) deep /= std::string(200, 'a');
        deep /= std::string(4070 - deep.string().size() - 1, 'b');
        // A folder this deep is made where names are looked up a component at
        // a time (Linux); Windows refuses to make one at all.
        std::error_code ec;
        if (!fs::create_directories(deep, ec)) GTEST_SKIP() << "no folder this deep here: " << ec.message();
        w.host.dir = deep;
        auto run = w.make_run();
        save(*run);
        w.host.dir = root;  // removed whole when the world goes
        auto logs = w.host.logs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].rfind(line, 0), 0u) << logs[0];
    }
}

}  // namespace
}  // namespace enginetest
