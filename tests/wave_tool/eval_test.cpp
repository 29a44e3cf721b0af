// The detection test on the screen, the accuracy check against the
// simulator's row, and the statistics, benchmark and labeller buttons.

#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "evaluation/simulator.h"
#include "tab_fixture.h"

namespace {

using tabtest::TabTest;
using J = core::Json;
namespace fs = std::filesystem;

class EvalTest : public TabTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(core::base_dir(), tabtest::home());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tabtest::home(), ec)) fs::remove_all(e.path(), ec);
        TabTest::SetUp();
    }
    static fs::path file(const char* name) { return tabtest::home() / name; }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static void publish(const std::string& letters_json) {
        write(file("sim_state.json"), R"({"letters": )" + letters_json + R"(, "round": 1, "ts": )" +
                                          std::to_string(core::steady_clock().wall()) + "}");
    }
    static long long reads() { return evaluation::load_stats()["reads"].get<long long>(); }
};

int green_pixels(const cv::Mat& img) {
    cv::Mat mask;
    cv::inRange(img, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), mask);
    return cv::countNonZero(mask);
}

TEST_F(EvalTest, DetectionTestOnTheSimulatorsRow) {
    build();
    std::string top = ".simtop";
    call({"toplevel", top});
    call({"wm", "geometry", top, "+700+60"});
    evaluation::WaveSimulator sim(top);
    ASSERT_TRUE(pump_until([] { return fs::exists(file("sim_state.json")); }));
    tk::pump(300);
    platform::Region canvas = sim._canvas_region();
    host->settings.set("region", wave_tool::region_to_json(canvas));
    host->clear_log();

    tab->test_detect();
    auto lines = tab_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("อ่านได้: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("   (ดู debug_frame.png)"), std::string::npos);
    bool verdict = lines[1] == "✓ ตรงกับเฉลย" || lines[1].rfind("✗ ตำแหน่ง ", 0) == 0;
    EXPECT_TRUE(verdict) << lines[1];
    EXPECT_EQ(reads(), 1);

    cv::Mat pic = cv::imread(file("debug_frame.png").string());
    ASSERT_FALSE(pic.empty());
    EXPECT_EQ(pic.cols, canvas.width);
    EXPECT_EQ(pic.rows, canvas.height);
    EXPECT_GT(green_pixels(pic), 100);  // the boxes and their letters
}

TEST_F(EvalTest, NoTilesGiveThePlainCaptureAndNoCount) {
    build(J{{"region", J{{"left", 1500}, {"top", 900}, {"width", 300}, {"height", 100}}}});
    publish(R"(["A","B"])");
    tab->test_detect();
    EXPECT_EQ(tab_lines(), std::vector<std::string>{
                               "ไม่พบตัวอักษร — เปิด debug_frame.png ดู, ลองลด val_min หรือเลือกพื้นที่ใหม่ให้ตรงแถว"});
    cv::Mat pic = cv::imread(file("debug_frame.png").string());
    ASSERT_FALSE(pic.empty());
    EXPECT_EQ(pic.size(), cv::Size(300, 100));
    EXPECT_EQ(green_pixels(pic), 0);
    EXPECT_EQ(reads(), 0);
}

// A link in the place of debug_frame.png is replaced by the picture; the file
// it led to stays as it was.
TEST_F(EvalTest, DebugFrameReplacesALinkNeverWritesThroughIt) {
    build(J{{"region", J{{"left", 1500}, {"top", 900}, {"width", 300}, {"height", 100}}}});
    const fs::path outside = tabtest::home() / "elsewhere.conf";
    std::ofstream(outside) << "keep me";
    fs::remove(file("debug_frame.png"));
    fs::create_symlink(outside, file("debug_frame.png"));
    tab->test_detect();
    EXPECT_FALSE(fs::is_symlink(file("debug_frame.png")));
    EXPECT_EQ(cv::imread(file("debug_frame.png").string()).size(), cv::Size(300, 100));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST_F(EvalTest, AFolderThatTakesNoFileIsReported) {
    wave_tool::VeskToolEnv env;
    env.base_dir = tabtest::home() / "missing" / "folder";
    build(J{{"region", J{{"left", 1500}, {"top", 900}, {"width", 300}, {"height", 100}}}}, tabtest::two_monitors(),
          std::move(env));
    tab->test_detect();
    auto lines = tab_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("บันทึก debug_frame.png ไม่ได้: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "ไม่พบตัวอักษร — ลองลด val_min หรือเลือกพื้นที่ใหม่ให้ตรงแถว");
}

TEST_F(EvalTest, GrabberFailuresAndBadFieldsStopTheTest) {
    wave_tool::VeskToolEnv env;
    env.grabber = [] { return core::Result<std::unique_ptr<platform::ScreenGrabber>>(core::fail("no display")); };
    build(J::object(), tabtest::two_monitors(), std::move(env));
    tab->test_detect();
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"จับภาพหน้าจอไม่ได้: no display"});
    host->clear_log();
    // A region off every screen.
    tab.reset();
    build(J{{"region", J{{"left", -90000}, {"top", 0}, {"width", 100}, {"height", 100}}}});
    tab->test_detect();
    auto lines = tab_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("จับภาพหน้าจอไม่ได้ (100x100 @ (-90000,0)): ", 0), 0u) << lines[0];
    // A bad field: the box, and nothing captured.
    host->clear_log();
    tk::set_var(tab->adv_var("sat_max"), "x");
    tab->test_detect();
    EXPECT_TRUE(host->log_lines().empty());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(fs::exists(file("debug_frame.png")));
}

TEST_F(EvalTest, AccuracyLines) {
    using L = evaluation::ReadLetters;
    struct Case {
        const char* truth;  // none: no fresh row
        L read;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {R"(["K","D","X"])", {"K", "D", "X"}, {"✓ ตรงกับเฉลย"}},
        {R"(["A","B","E","D"])", {"A", "B", "F", std::nullopt}, {"✗ ตำแหน่ง 3: ควรเป็น E แต่อ่านได้ F",
                                                               "✗ ตำแหน่ง 4: ควรเป็น D แต่อ่านได้ ?"}},
        {R"(["A","B","C","D","E","F"])", {"A", "B", "C", "D", "E"}, {"✗ ตำแหน่ง ?: ควรเป็น ABCDEF แต่อ่านได้ ABCDE"}},
        {nullptr, {"A"}, {}},
    };
    build();
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(file("sim_state.json"), ec);
        if (c.truth) publish(c.truth);
        host->clear_log();
        tab->_check_accuracy(c.read);
        EXPECT_EQ(tab_lines(), c.lines) << (c.truth ? c.truth : "none");
    }
    EXPECT_EQ(reads(), 3);
}

TEST_F(EvalTest, StatisticsSummaryAndReset) {
    build();
    write(file("ocr_stats.json"), R"({"reads": 5, "length_mismatch": 1, "confusions": {"E>F": 2}})");
    write(file("glyph_templates.npz"), "x");
    write(file("glyph_templates.bak.npz"), "backup");
    tab->show_stats();
    auto lines = tab_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "─── สถิติความแม่น ───");
    EXPECT_EQ(lines[1], evaluation::summary_text());
    host->clear_log();
    tab->reset_stats();
    EXPECT_EQ(reads(), 0);
    EXPECT_FALSE(fs::exists(file("glyph_templates.npz")));
    EXPECT_EQ(core::read_file(file("glyph_templates.bak.npz")).value_or(""), "backup");
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"ล้างสถิติและตัวอักษรที่เรียนรู้ไว้แล้ว"});
}

TEST_F(EvalTest, BenchmarkOpensStopsARunPollsAndCloses) {
    wave_tool::VeskToolEnv env;
    bool ok = false;
    env.bench_ok = [&] { return ok; };
    env.make_simulator = [](const std::string& top) {
        evaluation::SimEnv se;
        se.bench_ok = false;  // the window without its reading thread
        return std::make_unique<evaluation::WaveSimulator>(top, false, false, se);
    };
    build(J::object(), tabtest::two_monitors(), std::move(env));
    tab->toggle_benchmark();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "ผิดพลาด");
    EXPECT_EQ(boxes[0].text.rfind("Benchmark ต้องมี ", 0), 0u);
    EXPECT_FALSE(tab->bench_open());

    ok = true;
    write(file("ocr_stats.json"), R"({"reads": 7, "length_mismatch": 2, "confusions": {"A>B": 3, "C>D": 1}})");
    tab->open_advanced();
    tab->toggle();
    ASSERT_TRUE(tab->is_running());
    host->clear_log();
    tab->toggle_benchmark();
    ASSERT_TRUE(tab->bench_open());
    EXPECT_FALSE(tab->is_running());
    EXPECT_EQ(tab_lines(), (std::vector<std::string>{"หยุดแล้ว", "หยุด auto-press ก่อน (Benchmark ไม่ต้องใช้ F5)",
                                                    "เปิด Benchmark ในตัว — สุ่มตัวอักษร อ่าน เทียบเฉลย เก็บสถิติ"}));
    EXPECT_EQ(cget(tab->bench_btn(), "-text"), "ปิด Benchmark");
    EXPECT_EQ(call({"wm", "geometry", tab->bench_win()}).substr(call({"wm", "geometry", tab->bench_win()}).find('+')),
              "+120+120");
    const std::string status = tab->widgets().status_lbl;
    EXPECT_EQ(cget(status, "-text"), "Benchmark: อ่าน 7 | นับพลาด 2 | ตัวผิด 4");
    EXPECT_EQ(cget(status, "-foreground"), shell::color("accent"));
    write(file("ocr_stats.json"), R"({"reads": 8})");
    EXPECT_TRUE(pump_until([&] { return cget(status, "-text") == "Benchmark: อ่าน 8 | นับพลาด 0 | ตัวผิด 0"; }));

    // Closed with the dialog gone: the window goes, the figures stay.
    call({"destroy", tab->adv_win()});
    host->clear_log();
    tab->toggle_benchmark();
    EXPECT_FALSE(tab->bench_open());
    EXPECT_EQ(tab->bench_sim(), nullptr);
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"ปิด Benchmark"});
    EXPECT_EQ(cget(status, "-text"), "Benchmark: อ่าน 8 | นับพลาด 0 | ตัวผิด 0");

    // The window's close button closes it too, and the button text comes back.
    tab->open_advanced();
    tab->toggle_benchmark();
    ASSERT_TRUE(tab->bench_open());
    std::string close = call({"wm", "protocol", tab->bench_win(), "WM_DELETE_WINDOW"});
    tk::eval(close);
    EXPECT_FALSE(tab->bench_open());
    EXPECT_EQ(cget(tab->bench_btn(), "-text"), "เปิด Benchmark ในตัว");
}

TEST_F(EvalTest, LabellerOpensItsWindow) {
    build();
    fs::create_directories(file("fails"));
    cv::imwrite((tabtest::home() / "fails" / "20240101_120000_ABC.png").string(),
                cv::Mat(60, 200, CV_8UC3, cv::Scalar(40, 40, 40)));
    tab->open_labeler();
    bool found = false;
    for (const auto& c : tk::call({"winfo", "children", "."}).elements())
        if (call({"winfo", "class", c}) == "Toplevel" && call({"wm", "title", c}) == "สอนตัวอักษรจากรูปที่เฟล")
            found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(tab_lines(), std::vector<std::string>{"เปิดตัวสอนจากรูปที่เฟล — แก้คำตอบแล้วกดเรียนรู้"});
}

}  // namespace
