// The failure labeller's decisions, without a display.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/image_file.h"
#include "evaluation/label_fails.h"
#include "portable.h"

namespace fs = std::filesystem;
using namespace evaluation;
using detail::_load_settings;
using detail::_read_matches_press;
using detail::_seq_from_name;

namespace {

using Letters = std::vector<std::optional<std::string>>;

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::vector<cv::Rect> boxes(int n) {
    std::vector<cv::Rect> b;
    for (int i = 0; i < n; ++i) b.emplace_back(10 + 30 * i, 10, 20, 20);
    return b;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::make_temp_dir("tarnwick-label-ทดสอบ-");
        fails = root / "fails";
        done = fails / "labeled";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, fails, done;
};

// A labeller over a fails folder of drawn captures. Each capture carries its
// number in its first pixel, and the fake row reader answers from a table.
class Walk : public TempDir {
protected:
    struct Capture {
        std::string name;
        Letters letters;   // what the reader finds
        int nboxes = -1;   // -1: one box per letter
        bool throws = false;
    };

    void make(const std::vector<Capture>& caps) {
        fs::create_directories(fails);
        for (std::size_t i = 0; i < caps.size(); ++i) {
            cv::Mat img(40, 200, CV_8UC3, cv::Scalar(40, 40, 40));
            img.at<cv::Vec3b>(0, 0) = cv::Vec3b(static_cast<uchar>(i + 1), 0, 0);
            ASSERT_TRUE(core::write_image((fails / caps[i].name), img).ok());
            RowRead r{caps[i].letters, boxes(caps[i].nboxes < 0 ? static_cast<int>(caps[i].letters.size())
                                                                 : caps[i].nboxes)};
            rows[static_cast<int>(i + 1)] = {r, caps[i].throws};
        }
    }

    LabelerModel model() {
        LabelerServices s;
        s.read_row = [this](const cv::Mat& f, int vmin, int smax) {
            EXPECT_EQ(vmin, 150);
            EXPECT_EQ(smax, 90);
            auto& [row, throws] = rows.at(f.at<cv::Vec3b>(0, 0)[0]);
            ++reads;
            if (throws) throw std::runtime_error("bad frame");
            return row;
        };
        s.teach = [this](const cv::Mat& f, const std::vector<std::string>& letters, int, int) -> std::optional<int> {
            taught.push_back({f.at<cv::Vec3b>(0, 0)[0], letters});
            if (forced) return *forced;
            // Like learning itself: nothing to pair with no letters.
            if (letters.empty()) return std::nullopt;
            return static_cast<int>(letters.size());
        };
        s.store_saved = [this] { return saved; };
        s.store_counts = [] { return std::pair<std::size_t, std::size_t>{3, 7}; };
        return LabelerModel(fails, done, 150, 90, s);
    }

    static const LabelerDisplay& display(const LabelerShow& s) {
        static const LabelerDisplay none;
        if (auto* d = std::get_if<LabelerDisplay>(&s)) return *d;
        ADD_FAILURE() << "no capture on display";
        return none;
    }

    std::map<int, std::pair<RowRead, bool>> rows;
    std::vector<std::pair<int, std::vector<std::string>>> taught;
    std::optional<std::optional<int>> forced;  // what teaching answers; unset: one per letter
    bool saved = true;
    int reads = 0;
};

}  // namespace

TEST_F(TempDir, SettingsReader) {
    struct Case {
        const char* file;  // nullptr: no file
        int val_min, sat_max;
    };
    const std::vector<Case> cases = {
        {nullptr, 150, 90},
        {R"({"val_min": 170.9})", 170, 90},
        {R"({"val_min": 120, "sat_max": "abc"})", 120, 90},
        {R"({"sat_max": "abc", "val_min": 120})", 120, 90},
        {R"({"val_min": null, "sat_max": 40})", 150, 90},
        {R"({"val_min": "165"})", 165, 90},
        {R"({"val_min": " -7 ", "sat_max": true})", 0, 1},
        {R"({"val_min": 999, "sat_max": -3.5})", 255, 0},
        {R"({"val_min": 1e300, "sat_max": "100000000000000000000000"})", 255, 255},
        {R"([{"val_min": 100}])", 150, 90},
        {R"({"val_min": 100)", 150, 90},
        {"\xEF\xBB\xBF{\"val_min\": 100}", 150, 90},
    };
    const std::string deep = "{\"val_min\": 100, \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const fs::path p = root / "settings.json";
    write_text(p, deep);
    EXPECT_EQ(_load_settings(p), (std::pair<int, int>{150, 90})) << "nested too deep";
    for (const auto& c : cases) {
        fs::remove(p);
        if (c.file) write_text(p, c.file);
        EXPECT_EQ(_load_settings(p), (std::pair<int, int>{c.val_min, c.sat_max})) << (c.file ? c.file : "no file");
    }
}

TEST(LabelNames, HintFromName) {
    EXPECT_EQ(_seq_from_name("/x/fails/20250101_120000_ABCDE.png"), "ABCDE");
    EXPECT_EQ(_seq_from_name("/x/fails/20250101_120000_UnKnOwN.png"), "");
    EXPECT_EQ(_seq_from_name("/x/fails/20250101_120000_abc.png"), "abc");
    EXPECT_EQ(_seq_from_name("/x/fails/capture.png"), "capture");
    EXPECT_EQ(_seq_from_name("/x/fails/a_b.c_d.png"), "d");

    const fs::path p = "/x/fails/20250101_120000_abcde.png";
    const Letters abcde = {"A", "B", "C", "D", "E"};
    EXPECT_TRUE(_read_matches_press(p, abcde, boxes(5)));
    EXPECT_FALSE(_read_matches_press(p, {"A", "B", std::nullopt, "D", "E"}, boxes(5)));
    EXPECT_FALSE(_read_matches_press(p, {"A", "B", "", "D", "E"}, boxes(5)));
    EXPECT_FALSE(_read_matches_press(p, {}, {}));
    EXPECT_FALSE(_read_matches_press("/x/fails/20250101_120000_unknown.png", abcde, boxes(5)));
    EXPECT_FALSE(_read_matches_press("/x/fails/20250101_120000_.png", abcde, boxes(5)));
    EXPECT_FALSE(_read_matches_press(p, abcde, boxes(4)));
    EXPECT_FALSE(_read_matches_press(p, {"A", "B", "C", "D", "F"}, boxes(5)));
}

TEST_F(TempDir, CapturesListed) {
    EXPECT_TRUE(list_captures(fails).empty());
    fs::create_directories(done);
    for (const char* n : {"20250102_000000_B.png", "20250101_000000_A.png", "20250103_000000_C.PNG", "notes.txt",
                          ".hidden.png", "labeled/20240101_000000_Z.png"})
        write_text(fails / n, "x");
    fs::create_directories(fails / "folder.png");
    std::vector<fs::path> want = {fails / "20250101_000000_A.png", fails / "20250102_000000_B.png",
                                  fails / "20250103_000000_C.PNG"};
    EXPECT_EQ(list_captures(fails), want);
}

TEST(LabelPreview, ScaleAndOutline) {
    for (auto [w, scale] : std::vector<std::pair<int, int>>{{100, 5}, {167, 2}, {250, 2}, {251, 1}, {800, 1}, {0, 500}})
        EXPECT_EQ(preview_scale(w), scale) << w;

    cv::Mat frame(80, 250, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat p = preview_image(frame, {cv::Rect(10, 20, 30, 40)});
    ASSERT_EQ(p.size(), cv::Size(500, 160));
    const cv::Vec3b green(0, 255, 0), black(0, 0, 0);
    // Corners (10, 20) and (40, 60) are both on the outline, 2 px wide at scale 2.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 20}, {40, 60}, {40, 20}, {10, 60}, {25, 20}}) {
        EXPECT_EQ(p.at<cv::Vec3b>(2 * y, 2 * x), green) << x << "," << y;
        EXPECT_EQ(p.at<cv::Vec3b>(2 * y + 1, 2 * x + 1), green) << x << "," << y;
    }
    EXPECT_EQ(p.at<cv::Vec3b>(2 * 21, 2 * 11), black);  // inside
    EXPECT_EQ(p.at<cv::Vec3b>(2 * 61, 2 * 41), black);  // past the far corner
    EXPECT_EQ(frame.at<cv::Vec3b>(20, 10), black) << "the capture itself is not drawn on";
}

TEST(LabelPreview, FitsTheLimitInBothDirections) {
    struct Case {
        cv::Size capture, limit, want;
    };
    const std::vector<Case> cases = {
        {{100, 50}, {}, {500, 250}},                // no limit: as before
        {{100, 50}, {1880, 800}, {500, 250}},       // fits: as before
        {{15, 1080}, {}, {495, 35640}},             // width alone decides
        {{15, 1080}, {1880, 800}, {11, 800}},       // too tall at its own size: reduced
        {{15, 300}, {1880, 800}, {30, 600}},        // enlarged only as far as the height allows
        {{3840, 200}, {1880, 800}, {1880, 98}},     // too wide: reduced
        {{800, 600}, {1880, 800}, {800, 600}},      // never reduced when it fits
        {{1880, 800}, {1880, 800}, {1880, 800}},    // exactly the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capture << " in " << c.limit);
        if (c.want.height > 10000) {
            EXPECT_EQ(preview_scale(c.capture.width) * c.capture.height, c.want.height);
            continue;
        }
        cv::Mat frame(c.capture, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat p = preview_image(frame, {cv::Rect(2, 2, c.capture.width - 4, c.capture.height - 4)}, c.limit);
        EXPECT_EQ(p.size(), c.want);
        // The outline survives a reduction.
        EXPECT_GT(cv::countNonZero(p.reshape(1) == 255), 0);
    }
}

TEST(LabelAnswer, Normalised) {
    std::string norm;
    EXPECT_EQ(answer_letters("  a b\tc d  ", &norm), (std::vector<std::string>{"A", "B", "\t", "C", "D"}));
    EXPECT_EQ(norm, "AB\tCD");
    EXPECT_EQ(answer_letters(" a b c d ", &norm), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(answer_letters("жb7ก"), (std::vector<std::string>{"Ж", "B", "7", "ก"}));
    EXPECT_TRUE(answer_letters("   ").empty());
    // An input method's no-break and ideographic spaces are trimmed too.
    EXPECT_EQ(answer_letters("\u00A0ab\u3000\u202F", &norm), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(norm, "AB");
}

TEST_F(Walk, TeachMovesAndAdvances) {
    make({{"20250101_000001_ABCD.png", {"A", "B", "C", "X"}},
          {"20250101_000002_EFGH.png", {"E", "F", std::nullopt, "H"}},
          {"20250101_000003_unknown.png", {"A", "?", "C"}, 3},
          {"20250101_000004_KLM.png", {}, 0},
          {"20250101_000005_NOP.png", {"N", "O", "P"}}});
    LabelerModel m = model();
    ASSERT_EQ(m.files().size(), 5u);

    auto d = display(m.show());
    EXPECT_EQ(d.count_text,
              "รูปที่ 1/5   กล่องที่ตรวจเจอ: 4   ข้ามอัตโนมัติ(อ่านถูกแล้ว): 0   (20250101_000001_ABCD.png)");
    EXPECT_EQ(d.read_text, "ตอนนี้อ่านได้: ABCX");
    EXPECT_EQ(d.prefill, "ABCX") << "a complete read wins over the hint";
    EXPECT_EQ(d.preview.cols, 400);

    // Three letters for four boxes: warned, nothing changes.
    auto a = m.learn_next("abc");
    ASSERT_TRUE(a.message);
    EXPECT_EQ(*a.message, (LabelerMessage{LabelerMessage::Kind::warning, "จำนวนไม่ตรง",
                                          "ตรวจเจอ 4 กล่อง แต่พิมพ์มา 3 ตัว\nแก้ให้จำนวนตรงกันก่อน "
                                          "(ถ้าตัดกล่องเพี้ยน ให้ข้ามรูปนี้)"}));
    EXPECT_FALSE(a.show_next);
    EXPECT_TRUE(taught.empty());
    EXPECT_EQ(m.files().size(), 5u);

    a = m.learn_next("  a b c d ");
    EXPECT_FALSE(a.message);
    EXPECT_EQ(a.status, "เรียนรู้ 4 ตัวแล้ว: ABCD");
    EXPECT_TRUE(a.show_next);
    ASSERT_EQ(taught.size(), 1u);
    EXPECT_EQ(taught[0], (std::pair<int, std::vector<std::string>>{1, {"A", "B", "C", "D"}}));
    EXPECT_TRUE(fs::exists(done / "20250101_000001_ABCD.png"));
    EXPECT_FALSE(fs::exists(fails / "20250101_000001_ABCD.png"));
    EXPECT_EQ(m.files().size(), 4u);
    EXPECT_EQ(m.idx(), 0u);

    // A read with a gap fills in the hint; the counter shows 1 of 4.
    d = display(m.show());
    EXPECT_EQ(d.count_text.substr(0, d.count_text.find(' ', 20)), "รูปที่ 1/4");
    EXPECT_EQ(d.prefill, "EFGH");
    EXPECT_EQ(d.read_text, "ตอนนี้อ่านได้: EF?H");
    (void)m.skip();
    d = display(m.show());
    EXPECT_EQ(d.count_text.rfind("รูปที่ 2/4", 0), 0u);
    EXPECT_EQ(d.prefill, "") << "named unknown, read incomplete";

    // A teaching of 0 glyphs still counts as done.
    forced = 0;
    a = m.learn_next("abc");
    EXPECT_EQ(a.status, "เรียนรู้ 0 ตัวแล้ว: ABC");
    EXPECT_TRUE(fs::exists(done / "20250101_000003_unknown.png"));
    forced.reset();

    // No box found: count 0, empty read, the hint as prefill; an empty answer
    // goes to learning, which cannot pair it.
    d = display(m.show());
    EXPECT_NE(d.count_text.find("กล่องที่ตรวจเจอ: 0"), std::string::npos);
    EXPECT_EQ(d.read_text, "ตอนนี้อ่านได้: ");
    EXPECT_EQ(d.prefill, "KLM");
    EXPECT_EQ(m.learn_next("KLM").message->title, "จำนวนไม่ตรง");
    a = m.learn_next("  ");
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.message->title, "เรียนรู้ไม่ได้");
    EXPECT_TRUE(fs::exists(fails / "20250101_000004_KLM.png"));
    EXPECT_EQ(m.files().size(), 3u);
}

TEST_F(Walk, RefusedTeachingAndFailedSaveKeepTheCapture) {
    make({{"20250101_000001_AB.png", {"A", "B"}}, {"20250101_000002_CD.png", {"C", "D"}}});
    LabelerModel m = model();
    (void)m.set_skip_correct(false);
    (void)display(m.show());

    // Learning could not pair its boxes with the letters: nothing moves.
    forced = std::optional<int>();
    auto a = m.learn_next("AB");
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.message->title, "เรียนรู้ไม่ได้");
    EXPECT_EQ(a.message->text, "จับคู่กล่องกับตัวอักษรไม่ได้ — ลองข้ามรูปนี้");
    EXPECT_FALSE(a.show_next);
    EXPECT_FALSE(fs::exists(done));
    EXPECT_EQ(m.files().size(), 2u);
    forced.reset();

    // The templates could not be saved: the user is told and the capture stays.
    saved = false;
    a = m.learn_next("AB");
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.message->title, "บันทึกไม่ได้");
    EXPECT_FALSE(a.show_next);
    EXPECT_TRUE(fs::exists(fails / "20250101_000001_AB.png"));
    EXPECT_FALSE(fs::exists(done));
    EXPECT_EQ(m.files().size(), 2u);
    EXPECT_EQ(m._current(), fails / "20250101_000001_AB.png");

    // A move that fails (labeled is a plain file) is ignored; the entry leaves
    // the walk and the capture stays in fails.
    saved = true;
    write_text(done, "not a folder");
    a = m.learn_next("AB");
    EXPECT_FALSE(a.message);
    EXPECT_TRUE(a.show_next);
    EXPECT_TRUE(fs::exists(fails / "20250101_000001_AB.png"));
    EXPECT_EQ(m.files().size(), 1u);
}

// An answer from a Thai keyboard layout has the right count but no letter to
// teach: refused before teaching, and the capture stays.
TEST_F(Walk, AnswerWithoutALetterAToZIsRefused) {
    make({{"20250101_000001_AB.png", {"A", "B"}}});
    LabelerModel m = model();
    (void)m.set_skip_correct(false);
    (void)display(m.show());
    for (const std::string typed : {"ฤฆ", "12", "\u00A0ฤ1\u00A0"}) {
        SCOPED_TRACE(typed);
        auto a = m.learn_next(typed);
        ASSERT_TRUE(a.message);
        EXPECT_EQ(a.message->kind, LabelerMessage::Kind::warning);
        EXPECT_FALSE(a.show_next);
    }
    EXPECT_TRUE(taught.empty());
    EXPECT_TRUE(fs::exists(fails / "20250101_000001_AB.png"));
    EXPECT_EQ(m.files().size(), 1u);
    EXPECT_TRUE(m.learn_next("\u3000A B\u00A0").show_next) << "trimmed of the no-break space";
}

// A capture whose name is already in labeled/ takes a free name beside it.
TEST_F(Walk, LabeledCaptureOfTheSameNameIsKept) {
    make({{"20250101_000001_AB.png", {"A", "B"}}, {"noseq.png", {"C"}}});
    fs::create_directories(done);
    write_text(done / "20250101_000001_AB.png", "earlier");
    write_text(done / "20250101_000001-2_AB.png", "earlier too");
    write_text(done / "noseq.png", "earlier");
    LabelerModel m = model();
    (void)m.set_skip_correct(false);
    (void)display(m.show());
    ASSERT_TRUE(m.learn_next("AB").show_next);
    (void)display(m.show());
    ASSERT_TRUE(m.learn_next("C").show_next);
    std::ifstream in(done / "20250101_000001_AB.png");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "earlier");
    EXPECT_TRUE(fs::exists(done / "20250101_000001-3_AB.png"));
    EXPECT_TRUE(fs::exists(done / "noseq-2.png"));
    EXPECT_TRUE(fs::is_empty(fails / "labeled") == false);
    EXPECT_FALSE(fs::exists(fails / "20250101_000001_AB.png"));
}

TEST_F(Walk, LabeledFolderThatIsALinkIsNotUsed) {
    make({{"20250101_000001_AB.png", {"A", "B"}}});
    fs::create_directories(root / "elsewhere");
    if (!test_support::make_directory_link(root / "elsewhere", done))
        GTEST_SKIP() << "no symbolic links on this system";
    LabelerModel m = model();
    (void)m.set_skip_correct(false);
    (void)display(m.show());
    auto a = m.learn_next("AB");
    EXPECT_TRUE(a.show_next);
    EXPECT_TRUE(fs::exists(fails / "20250101_000001_AB.png"));
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST_F(Walk, DeleteAndSkipToTheEnd) {
    make({{"20250101_000001_AB.png", {"A", "X"}}, {"20250101_000002_CD.png", {"C", "X"}},
          {"20250101_000003_EF.png", {"E", "X"}}});
    LabelerModel m = model();
    (void)display(m.show());
    auto a = m.delete_capture();
    EXPECT_TRUE(a.show_next);
    EXPECT_FALSE(a.message);
    EXPECT_FALSE(fs::exists(fails / "20250101_000001_AB.png"));
    EXPECT_EQ(m.files().size(), 2u);

    // A capture whose file has already gone leaves without a message.
    auto d = display(m.show());
    EXPECT_EQ(d.path, fails / "20250101_000002_CD.png");
    fs::remove(d.path);
    a = m.delete_capture();
    EXPECT_FALSE(a.message);
    EXPECT_EQ(m.files().size(), 1u);

    (void)display(m.show());
    (void)m.skip();
    auto end = m.show();
    ASSERT_TRUE(std::holds_alternative<LabelerFinish>(end));
    EXPECT_EQ(std::get<LabelerFinish>(end).message,
              (LabelerMessage{LabelerMessage::Kind::info, "เสร็จแล้ว",
                              "สอนครบทุกรูปแล้ว\nตอนนี้จำได้ 3 ตัวอักษร รวม 7 แบบ\n"
                              "รูปที่เรียนรู้แล้วย้ายไปที่ fails/labeled/"}));
    EXPECT_TRUE(m.finished());
    // Past the end nothing happens any more, however it is asked.
    (void)m.skip();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(m.show()));
    EXPECT_FALSE(m.learn_next("AB").message);
    EXPECT_TRUE(fs::exists(fails / "20250101_000003_EF.png"));
}

TEST_F(Walk, SkipCorrectAndUnreadableFiles) {
    make({{"20250101_000001_AB.png", {"A", "B"}},
          {"20250101_000002_cd.png", {"C", "D"}},
          {"20250101_000004_GH.png", {"G", "X"}},
          {"20250101_000005_IJ.png", {"I", "J"}}});
    write_text(fails / "20250101_000003_EF.png", "not an image");
    LabelerModel m = model();
    ASSERT_EQ(m.files().size(), 5u);

    // Two read right, one unreadable: passed over; only the two count.
    auto d = display(m.show());
    EXPECT_EQ(d.path, fails / "20250101_000004_GH.png");
    EXPECT_EQ(m.skipped(), 2);
    EXPECT_EQ(m.idx(), 3u);
    EXPECT_NE(d.count_text.find("รูปที่ 4/5   กล่องที่ตรวจเจอ: 2   ข้ามอัตโนมัติ(อ่านถูกแล้ว): 2"), std::string::npos);
    EXPECT_TRUE(fs::exists(fails / "20250101_000003_EF.png"));

    // Turning the option off shows the same capture again, read anew.
    int before = reads;
    d = display((m.set_skip_correct(false), m.show()));
    EXPECT_EQ(d.path, fails / "20250101_000004_GH.png");
    EXPECT_EQ(reads, before + 1);

    // The last capture read right ends the walk at once.
    (void)m.skip();
    (void)m.set_skip_correct(true);
    EXPECT_TRUE(std::holds_alternative<LabelerFinish>(m.show()));
    EXPECT_EQ(m.skipped(), 3);
}

TEST_F(Walk, CaptureThatCannotBeReadIsShownAndNotTaught) {
    make({{"20250101_000001_AB.png", {"A", "X"}}, {"20250101_000002_CD.png", {"C", "D"}, -1, true},
          {"20250101_000003_EF.png", {"E", "X"}}});
    LabelerModel m = model();
    (void)display(m.show());
    ASSERT_FALSE(m.frame().empty());
    (void)m.skip();

    // Reading the second raises: it is shown as unreadable, and nothing of the
    // first capture is left to teach from.
    auto d = display(m.show());
    EXPECT_FALSE(d.readable);
    EXPECT_EQ(d.path, fails / "20250101_000002_CD.png");
    EXPECT_EQ(d.read_text, "อ่านรูปนี้ไม่ได้: bad frame");
    EXPECT_TRUE(d.preview.empty());
    EXPECT_TRUE(m.frame().empty());
    EXPECT_EQ(m.nboxes(), 0u);
    for (const char* typed : {"", "CD"}) {
        auto a = m.learn_next(typed);
        ASSERT_TRUE(a.message) << typed;
        EXPECT_EQ(a.message->title, "เรียนรู้ไม่ได้");
        EXPECT_FALSE(a.show_next);
    }
    EXPECT_TRUE(taught.empty());
    EXPECT_TRUE(fs::exists(fails / "20250101_000002_CD.png"));

    // Skip and delete still work on it.
    (void)m.delete_capture();
    d = display(m.show());
    EXPECT_EQ(d.path, fails / "20250101_000003_EF.png");
    EXPECT_TRUE(d.readable);
}

TEST_F(Walk, NoCaptures) {
    LabelerModel m = model();
    EXPECT_TRUE(m.files().empty());
    EXPECT_EQ(LabelerModel::no_captures_message().text,
              "ไม่พบรูปในโฟลเดอร์ fails/\nเล่นให้เฟลสักรอบก่อน หรือเปิดบันทึกรูปรอบที่เฟล");
}
