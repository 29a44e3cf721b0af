// The failure labeller window on a virtual display.

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/image_file.h"
#include "evaluation/labeler.h"
#include "recognition/template_store.h"
#include "shell/ui_widgets.h"
#include "test_home.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using namespace evaluation;

namespace {

// A capture as the run engine saves it: tiles with light letters on dark
// plates inside gold borders, on a dark background.
cv::Mat drawn_capture(const std::string& letters, int width = 420) {
    cv::Mat img(110, width, CV_8UC3, cv::Scalar(50, 55, 50));
    const int tile = 56, pitch = 66;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        int cx = 45 + static_cast<int>(i) * pitch, cy = 55;
        cv::Rect outer(cx - tile / 2, cy - tile / 2, tile, tile);
        cv::rectangle(img, outer, cv::Scalar(40, 190, 230), cv::FILLED);
        cv::rectangle(img, cv::Rect(outer.x + 3, outer.y + 3, tile - 6, tile - 6), cv::Scalar(60, 60, 60),
                      cv::FILLED);
        std::string ch(1, letters[i]);
        int base = 0;
        cv::Size sz = cv::getTextSize(ch, cv::FONT_HERSHEY_SIMPLEX, 1.1, 3, &base);
        cv::putText(img, ch, cv::Point(cx - sz.width / 2, cy + sz.height / 2), cv::FONT_HERSHEY_SIMPLEX, 1.1,
                    cv::Scalar(240, 240, 240), 3, cv::LINE_AA);
    }
    return img;
}

std::string text_of(const std::string& w) {
    return tk::call({w, "cget", "-text"}).str();
}

class LabelerWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tk::init("labeler_tests");
        // The program's look, which the labeller's themed widgets take on.
        shell::apply_dark_theme(".");
    }
    void SetUp() override {
        testhome::clear();
        recognition::template_store().assign({}, false);
        fs::create_directories(FAILS_DIR());
    }
    void TearDown() override {
        for (const auto& w : tk::call({"winfo", "children", "."}).elements()) tk::call({"destroy", w});
        tk::update();
    }

    // Options with a fake row reader (boxes from a table by image width) and
    // a message box that only records.
    LabelerOptions fake_options() {
        LabelerOptions o;
        o.services.read_row = [this](const cv::Mat& f, int, int) { return rows.at(f.cols); };
        o.services.teach = [this](const cv::Mat&, const std::vector<std::string>& l, int,
                                  int) -> std::optional<int> {
            taught.push_back(l);
            return static_cast<int>(l.size());
        };
        o.services.store_saved = [] { return true; };
        o.services.store_counts = [] { return std::pair<std::size_t, std::size_t>{2, 5}; };
        o.message_box = [this](const LabelerMessage& m, const std::string& parent) {
            boxes.push_back(m);
            parents.push_back(parent);
        };
        return o;
    }

    std::string new_toplevel() {
        std::string top = tk::unique_path(".", "labeler");
        tk::call({"toplevel", top});
        return top;
    }

    std::map<int, RowRead> rows;
    std::vector<std::vector<std::string>> taught;
    std::vector<LabelerMessage> boxes;
    std::vector<std::string> parents;
};

}  // namespace

TEST_F(LabelerWindow, WalksTwoCapturesAndCloses) {
    // A file name that would run as Tcl if it were pasted into a script.
    const std::string odd = "20250101_000001_[exit 3]$x.png";
    ASSERT_TRUE(core::write_image((FAILS_DIR() / odd), drawn_capture("AB", 200)).ok());
    ASSERT_TRUE(core::write_image((FAILS_DIR() / "20250101_000002_CDE.png"), drawn_capture("CDE", 250)).ok());
    rows[200] = {{"A", std::nullopt}, {cv::Rect(17, 27, 56, 56), cv::Rect(83, 27, 56, 56)}};
    rows[250] = {{"C", "D", "F"},
                 {cv::Rect(17, 27, 56, 56), cv::Rect(83, 27, 56, 56), cv::Rect(149, 27, 56, 56)}};

    const std::string top = new_toplevel();
    auto weak = Labeler::open(top, fake_options());
    auto lab = weak.lock();
    ASSERT_TRUE(lab);
    tk::pump(100);
    EXPECT_EQ(tk::call({"wm", "title", top}).str(), "สอนตัวอักษรจากรูปที่เฟล");
    EXPECT_EQ(tk::call({"wm", "attributes", top, "-topmost"}).to_int(), 1);

    EXPECT_EQ(text_of(lab->count_lbl()),
              "รูปที่ 1/2   กล่องที่ตรวจเจอ: 2   ข้ามอัตโนมัติ(อ่านถูกแล้ว): 0   (" + odd + ")");
    EXPECT_EQ(text_of(lab->read_lbl()), "ตอนนี้อ่านได้: A?");
    EXPECT_EQ(tk::call({lab->entry(), "get"}).str(), "[exit 3]$x") << "the hint fills a read with a gap";
    std::string photo = tk::call({lab->img_lbl(), "cget", "-image"}).str();
    ASSERT_FALSE(photo.empty());
    EXPECT_EQ(tk::call({"image", "width", photo}).to_int(), 400);
    EXPECT_EQ(tk::call({"image", "height", photo}).to_int(), 220);
    EXPECT_EQ(tk::call({"focus", "-lastfor", top}).str(), lab->entry());

    // Return in the answer field teaches, as the first button does.
    tk::call({lab->entry(), "delete", 0, "end"});
    tk::call({lab->entry(), "insert", 0, "a b"});
    // Without a window manager the application has no keyboard focus of its own.
    tk::call({"focus", "-force", lab->entry()});
    tk::call({"event", "generate", lab->entry(), "<KeyPress-Return>"});
    tk::update();
    ASSERT_EQ(taught.size(), 1u);
    EXPECT_EQ(taught[0], (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(fs::exists(DONE_DIR() / odd));
    EXPECT_EQ(text_of(lab->count_lbl()).rfind("รูปที่ 1/1   กล่องที่ตรวจเจอ: 3", 0), 0u);
    EXPECT_EQ(tk::call({lab->entry(), "get"}).str(), "CDF") << "a complete read fills the field";
    EXPECT_EQ(text_of(lab->status()), "") << "cleared by the next capture";

    // The check box runs the walk again at once.
    tk::call({lab->skip_check(), "invoke"});
    EXPECT_EQ(tk::get_var(lab->skip_var()).to_bool(), false);
    EXPECT_FALSE(lab->model().skip_correct());

    // A wrong count warns over the labeller's own window and changes nothing.
    tk::call({lab->entry(), "delete", 0, "end"});
    tk::call({lab->entry(), "insert", 0, "CD"});
    lab->learn_next();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "จำนวนไม่ตรง");
    EXPECT_EQ(parents[0], top);
    EXPECT_EQ(tk::call({lab->entry(), "get"}).str(), "CD");

    // Skipping the last capture shows the summary once and closes the window.
    lab->skip();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "เสร็จแล้ว");
    EXPECT_NE(boxes[1].text.find("ตอนนี้จำได้ 2 ตัวอักษร รวม 5 แบบ"), std::string::npos);
    lab.reset();
    tk::pump(50);
    EXPECT_FALSE(tk::window_exists(top));
    EXPECT_TRUE(weak.expired()) << "the labeller goes with its window";
    EXPECT_TRUE(fs::exists(FAILS_DIR() / "20250101_000002_CDE.png"));
}

TEST_F(LabelerWindow, PreviewOfAnOddlyShapedCaptureFitsTheScreen) {
    // A sliver 15 px wide would become 35 640 px high when enlarged by its
    // width; a capture of a 4K screen is wider than this one.
    ASSERT_TRUE(core::write_image((FAILS_DIR() / "20250101_000001_A.png"), cv::Mat(1080, 15, CV_8UC3, cv::Scalar(90, 90, 90))).ok());
    ASSERT_TRUE(core::write_image((FAILS_DIR() / "20250101_000002_B.png"), drawn_capture("ABCDEFGH", 3840)).ok());
    rows[15] = {};
    rows[3840] = {{"A"}, {cv::Rect(17, 27, 56, 56)}};
    const std::string top = new_toplevel();
    auto lab = Labeler::open(top, fake_options()).lock();
    ASSERT_TRUE(lab);
    const int screen_w = tk::call({"winfo", "screenwidth", top}).to_int();
    const int screen_h = tk::call({"winfo", "screenheight", top}).to_int();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        tk::pump(50);
        std::string photo = tk::call({lab->img_lbl(), "cget", "-image"}).str();
        ASSERT_FALSE(photo.empty());
        EXPECT_LE(tk::call({"image", "height", photo}).to_int(), screen_h);
        EXPECT_LE(tk::call({"image", "width", photo}).to_int(), screen_w);
        // The whole window, its buttons included, fits on the screen.
        EXPECT_LE(tk::call({"winfo", "reqheight", top}).to_int(), screen_h - 40);
        EXPECT_LE(tk::call({"winfo", "reqwidth", top}).to_int(), screen_w);
        lab->skip();
    }
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(LabelerWindow, NoCapturesShowsTheBoxThenCloses) {
    const std::string top = new_toplevel();
    auto weak = Labeler::open(top, fake_options());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], LabelerModel::no_captures_message());
    EXPECT_TRUE(tk::window_exists(top));
    EXPECT_EQ(text_of(weak.lock()->count_lbl()), "") << "the walk never starts";
    tk::pump(100);
    EXPECT_TRUE(tk::window_exists(top)) << "closes 200 ms after the box";
    tk::pump(250);
    EXPECT_FALSE(tk::window_exists(top));
    EXPECT_TRUE(weak.expired());
}

// The window as the user meets it, with the real row reader on two drawn
// captures. Set TARNWICK_SHOT to a file path to keep a screenshot of it.
TEST_F(LabelerWindow, RealReaderOnDrawnCaptures) {
    ASSERT_TRUE(core::write_image((FAILS_DIR() / "20250101_000001_KDX.png"), drawn_capture("KDXS", 300)).ok());
    ASSERT_TRUE(
        core::write_image((FAILS_DIR() / "20250101_000002_unknown.png"), drawn_capture("MAQ", 240)).ok());
    LabelerOptions o;
    o.message_box = [this](const LabelerMessage& m, const std::string&) { boxes.push_back(m); };
    const std::string top = new_toplevel();
    auto lab = Labeler::open(top, o).lock();
    ASSERT_TRUE(lab);
    tk::pump(200);

    const std::string count = text_of(lab->count_lbl());
    EXPECT_EQ(count.rfind("รูปที่ 1/2   กล่องที่ตรวจเจอ: ", 0), 0u) << count;
    EXPECT_NE(count.find("(20250101_000001_KDX.png)"), std::string::npos);
    std::string photo = tk::call({lab->img_lbl(), "cget", "-image"}).str();
    EXPECT_EQ(tk::call({"image", "width", photo}).to_int(), 300);
    EXPECT_EQ(tk::call({"image", "height", photo}).to_int(), 110);

    if (const char* shot = std::getenv("TARNWICK_SHOT"); shot && *shot) {
        char* argv[] = {const_cast<char*>("import"), const_cast<char*>("-window"), const_cast<char*>("root"),
                        const_cast<char*>(shot), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawnp(&pid, "import", nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
    lab->skip();
    EXPECT_EQ(text_of(lab->count_lbl()).rfind("รูปที่ 2/2", 0), 0u);
    EXPECT_EQ(tk::call({"image", "width", tk::call({lab->img_lbl(), "cget", "-image"})}).to_int(), 480);
}
