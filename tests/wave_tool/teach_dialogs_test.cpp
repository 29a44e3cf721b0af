// Teaching the look-alike letters: the worker's decisions with scripted
// answers, and the dialogs handed over through the real Tk thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "shell/ui_widgets.h"
#include "shot.h"
#include "tk/tk.h"
#include "wave_tool/teach_dialogs.h"

using namespace wave_tool;
using Letters = std::vector<std::string>;

namespace {

cv::Mat grey_frame(int w = 420, int h = 110) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(60, 60, 60)); }

detection::Row boxes_for(std::size_t n) {
    detection::Row r;
    for (std::size_t i = 0; i < n; ++i) r.push_back(cv::Rect(20 + static_cast<int>(i) * 60, 30, 40, 50));
    return r;
}

// Services that record what the teaching did; the dialogs are answered by script.
struct Script {
    std::optional<std::size_t> boxes;  // none: as many as letters
    std::vector<std::size_t> lit;      // slots whose tile is highlighted
    Choices fast_answer;
    std::optional<std::string> full_answer;
    std::optional<int> learnt = 1;

    std::optional<FastAsk> fast_asked;
    std::optional<FullAsk> full_asked;
    int snapshots = 0;
    std::vector<Letters> taught;
    std::vector<std::string> log;

    TeachHost host(LetterSet& confirmed, std::size_t n) {
        TeachHost h;
        h.root = ".";
        h.log = [this](const std::string& l) { log.push_back(l); };
        h.confirmed = &confirmed;
        const std::size_t count = boxes.value_or(n);
        h.services.find_boxes = [count](const cv::Mat&, int, int) { return boxes_for(count); };
        h.services.highlighted = [this](const cv::Mat&, const detection::Box& b) {
            for (auto i : lit)
                if (b == boxes_for(i + 1)[i]) return true;
            return false;
        };
        h.services.snapshot = [this] {
            ++snapshots;
            return true;
        };
        h.services.learn = [this](const cv::Mat&, const Letters& l, int, int) {
            taught.push_back(l);
            return learnt;
        };
        h.services.ask_fast = [this](const FastAsk& a) {
            fast_asked = a;
            return fast_answer;
        };
        h.services.ask_full = [this](const FullAsk& a) {
            full_asked = a;
            return full_answer;
        };
        return h;
    }
};

const std::string FAST_OK = "สอนตัวคล้ายสำเร็จ: ";

TEST(AskTeach, ScriptedAnswers) {
    struct Case {
        const char* name;
        Letters row;
        Script script;
        std::set<std::string> confirmed_before;
        std::vector<std::size_t> asked;  // empty: the full-row dialog
        Letters row_after;
        int snapshots;
        std::set<std::string> confirmed_after;
        std::vector<std::string> log;
    };
    auto script = [](std::vector<std::size_t> lit, Choices answer, std::optional<int> learnt = 1) {
        Script s;
        s.lit = std::move(lit);
        s.fast_answer = std::move(answer);
        s.learnt = learnt;
        return s;
    };
    const std::string hint = "  (สอนผิด? กดปุ่ม '↶ ยกเลิกการสอนล่าสุด')";
    std::vector<Case> cases = {
        {"only the highlighted look-alikes are asked", {"L", "A", "I", "T"}, script({2}, {{2, "L"}}), {}, {2},
         {"L", "A", "L", "T"}, 1, {"I", "L"}, {FAST_OK + "LALT" + hint}},
        {"none highlighted: every look-alike is asked", {"L", "A", "I"}, script({}, {{0, "I"}, {2, "I"}}), {},
         {0, 2}, {"I", "A", "I"}, 1, {"I", "L"}, {FAST_OK + "IAI" + hint}},
        {"a confirmed letter is still asked beside another", {"T", "I"}, script({}, {}), {"T"}, {0, 1},
         {"T", "I"}, 0, {"I", "T"}, {}},
        {"skip without a choice teaches nothing but confirms", {"L", "X"}, script({}, {}), {}, {0}, {"L", "X"}, 0,
         {"L"}, {}},
        {"some choices, then skip", {"L", "I", "T"}, script({}, {{1, "J"}}), {}, {0, 1, 2}, {"L", "J", "T"}, 1,
         {"I", "J", "L", "T"}, {FAST_OK + "LJT" + hint}},
        {"the read letter itself confirms it", {"T", "O"}, script({0}, {{0, "T"}}), {}, {0}, {"T", "O"}, 1, {"T"},
         {FAST_OK + "TO" + hint}},
        {"learning that takes nothing still corrects the row", {"I"}, script({}, {{0, "H"}}, 0), {}, {0}, {"H"}, 1,
         {"H", "I"}, {}},
        {"learning that finds no tiles still corrects the row", {"I"}, script({}, {{0, "L"}}, std::nullopt), {},
         {0}, {"L"}, 1, {"I", "L"}, {}},
    };
    {
        Script s;  // no look-alike letter in the row: the full-row dialog
        s.full_answer = "ABD";
        cases.push_back({"no look-alike: full row, taught", {"A", "B", "C"}, s, {}, {}, {"A", "B", "D"}, 1, {"B", "D"},
                         {"สอนตัวอักษรสำเร็จ (1 ตัว): ABD" + hint}});
        s.boxes = 2;  // tiles and letters do not pair: nothing to teach, the typed row is used
        cases.push_back({"boxes do not pair: no backup replaced", {"L", "I", "T"}, s, {}, {}, {"A", "B", "D"}, 0, {},
                         {"ใช้แถวที่พิมพ์: ABD (ไม่ได้สอน — หาช่องตัวอักษรได้ไม่ตรงกับจำนวนที่พิมพ์)"}});
        s.boxes = 0;
        s.full_answer = std::nullopt;  // closed with the window's button
        cases.push_back({"no boxes, window closed", {"L", "I", "T"}, s, {}, {}, {"L", "I", "T"}, 0, {}, {}});
    }

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LetterSet confirmed;
        for (const auto& l : c.confirmed_before) confirmed.add(l);
        Letters letters = c.row;
        TeachHost host = c.script.host(confirmed, letters.size());
        ask_teach(host, grey_frame(), letters, core::Json::object());

        if (c.asked.empty()) {
            EXPECT_FALSE(c.script.fast_asked);
            ASSERT_TRUE(c.script.full_asked);
            EXPECT_EQ(c.script.full_asked->letters, c.row);
        } else {
            ASSERT_TRUE(c.script.fast_asked);
            EXPECT_EQ(c.script.fast_asked->picks, c.asked);
            EXPECT_FALSE(c.script.full_asked);
        }
        EXPECT_EQ(letters, c.row_after);
        EXPECT_EQ(c.script.snapshots, c.snapshots);
        EXPECT_EQ(c.script.taught.size(), static_cast<std::size_t>(c.snapshots));
        EXPECT_EQ(confirmed.snapshot(), c.confirmed_after);
        EXPECT_EQ(c.script.log, c.log);
    }
}

TEST(AskTeach, AnAnswerThatComesAfterItsRunStoppedTeachesNothing) {
    // The fast dialog for a look-alike row, the full-row dialog for another;
    // the run is stopped while each is open and its answer still comes.
    struct Case {
        const char* name;
        Letters row;
    };
    const Case cases[] = {{"fast dialog", {"L", "A", "I"}}, {"full-row dialog", {"A", "B", "C"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::StopToken stop;
        LetterSet confirmed;
        Script s;
        s.fast_answer = {{0, "I"}};
        s.full_answer = "ABD";
        TeachHost host = s.host(confirmed, c.row.size());
        host.stop = &stop;
        auto fast = host.services.ask_fast;
        auto full = host.services.ask_full;
        host.services.ask_fast = [&](const FastAsk& a) {
            stop.request_stop();
            return fast(a);
        };
        host.services.ask_full = [&](const FullAsk& a) {
            stop.request_stop();
            return full(a);
        };
        Letters letters = c.row;
        ask_teach(host, grey_frame(), letters, core::Json::object());
        EXPECT_TRUE(s.fast_asked || s.full_asked);
        EXPECT_EQ(letters, c.row);
        EXPECT_EQ(s.snapshots, 0);  // the undo backup stays
        EXPECT_TRUE(s.taught.empty());
        EXPECT_TRUE(confirmed.snapshot().empty());
        // A run already stopped asks nothing at all.
        Script again;
        TeachHost h2 = again.host(confirmed, c.row.size());
        h2.stop = &stop;
        ask_teach(h2, grey_frame(), letters, core::Json::object());
        EXPECT_FALSE(again.fast_asked || again.full_asked);
    }
}

TEST(AskTeach, ThresholdsComeFromTheRunSettings) {
    LetterSet confirmed;
    Script s;
    TeachHost host = s.host(confirmed, 1);
    std::vector<std::pair<int, int>> seen;
    host.services.find_boxes = [&](const cv::Mat&, int vm, int sm) {
        seen.emplace_back(vm, sm);
        return detection::Row{};
    };
    Letters row = {"L"};
    ask_teach(host, grey_frame(), row, core::Json{{"val_min", 120}, {"sat_max", 40}});
    ask_teach(host, grey_frame(), row, core::Json::object());  // absent: the defaults
    EXPECT_EQ(seen.front(), std::make_pair(120, 40));
    EXPECT_EQ(seen.back(), std::make_pair(150, 90));
}

TEST(TeachPictures, ZoomsAndAnswers) {
    for (auto [h, k] : {std::pair{37, 4}, {200, 4}, {30, 5}, {10, 15}, {0, 150}})
        EXPECT_EQ(detail::_crop_zoom(h), k) << h;
    for (auto [w, k] : {std::pair{401, 1}, {1000, 1}, {150, 2}, {400, 1}, {100, 4}})
        EXPECT_EQ(detail::_preview_zoom(w), k) << w;

    // A box of height 20 gets a margin of 5: a 30 x 30 crop, enlarged 5 times.
    cv::Mat f = grey_frame();
    f(cv::Rect(50, 50, 10, 10)).setTo(cv::Scalar(100, 100, 100));
    cv::Mat pic = detail::_tile_picture(f, cv::Rect(45, 45, 20, 20));
    EXPECT_EQ(pic.size(), cv::Size(150, 150));
    double lo = 0, hi = 0;
    cv::minMaxLoc(pic.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, 0);  // stretched to the full range
    EXPECT_EQ(hi, 255);
    // Cut at the frame's edges; nothing left of the frame gives no picture.
    EXPECT_EQ(detail::_tile_picture(f, cv::Rect(410, 100, 40, 40)).size(), cv::Size(140, 140));  // 20 x 20, 7 times
    EXPECT_THROW(detail::_tile_picture(f, cv::Rect(500, 10, 20, 20)), std::invalid_argument);
    EXPECT_EQ(detail::_frame_picture(grey_frame(150, 40)).size(), cv::Size(300, 80));

    struct Typed {
        const char* text;
        std::size_t n;
        std::optional<std::string> row;
        const char* message;
    };
    for (const auto& t : std::vector<Typed>{
             {"  l i\tt ", 3, "LIT", ""},
             {"LI", 3, std::nullopt, "ต้องพิมพ์ให้ครบ 3 ตัวอักษรครับ"},
             {"L1T", 3, std::nullopt, "พิมพ์ได้เฉพาะตัวอักษร A–Z ครับ"},
             {"ลีท", 3, std::nullopt, "พิมพ์ได้เฉพาะตัวอักษร A–Z ครับ"},
             {"", 3, std::nullopt, "ต้องพิมพ์ให้ครบ 3 ตัวอักษรครับ"},
         }) {
        auto c = detail::_check_answer(t.text, t.n);
        EXPECT_EQ(c.row, t.row) << t.text;
        EXPECT_EQ(c.message, t.message) << t.text;
    }
}

// ---------------------------------------------------------------------------
// The real hand-over: a worker thread asks, the Tk thread (this one) answers.

class TeachOnTk : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tk::init("teach_tests");
        shell::apply_dark_theme(".");
    }
    void TearDown() override {
        if (worker.joinable()) {
            // Release a worker that is still waiting, whatever the test left.
            for (const auto& w : tk::call({"winfo", "children", "."}).elements()) tk::call({"destroy", w});
            worker.join();
        }
        tk::update();
    }

    // Pumps the Tk thread until pred holds or about 10 s passed.
    template <class Pred>
    bool pump_until(Pred pred) {
        for (int i = 0; i < 500 && !pred(); ++i) tk::pump(20);
        return pred();
    }
    std::string dialog(const char* title) {
        for (const auto& w : tk::call({"winfo", "children", "."}).elements())
            if (tk::call({"winfo", "toplevel", w}).str() == w.str() && tk::call({"wm", "title", w}).str() == title)
                return w.str();
        return "";
    }
    int photos() { return static_cast<int>(tk::call({"image", "names"}).elements().size()); }

    // Tiles drawn with letters, a highlighted plate for the slots in lit.
    static cv::Mat tiles(const std::string& row, const std::string& lit) {
        cv::Mat img = grey_frame(70 * static_cast<int>(row.size()) + 20, 100);
        for (std::size_t i = 0; i < row.size(); ++i) {
            cv::Rect plate(10 + static_cast<int>(i) * 70, 20, 60, 60);
            bool on = lit.find(row[i]) != std::string::npos;
            cv::rectangle(img, plate, on ? cv::Scalar(30, 160, 230) : cv::Scalar(45, 45, 45), cv::FILLED);
            cv::putText(img, std::string(1, row[i]), cv::Point(plate.x + 16, plate.y + 45),
                        cv::FONT_HERSHEY_SIMPLEX, 1.3, cv::Scalar(240, 240, 240), 3);
        }
        return img;
    }

    std::thread worker;
    std::atomic<bool> returned{false};
    std::vector<std::string> log;  // written by the worker, read after join
};

TEST_F(TeachOnTk, FastDialogAnswersTheWorker) {
    LetterSet confirmed;
    Script s;
    TeachHost host = s.host(confirmed, 3);
    host.services.ask_fast = nullptr;  // the real dialog
    host.services.highlighted = nullptr;
    host.services.find_boxes = [](const cv::Mat&, int, int) {
        return detection::Row{cv::Rect(18, 28, 44, 44), cv::Rect(88, 28, 44, 44), cv::Rect(158, 28, 44, 44)};
    };
    const cv::Mat frame = tiles("LIT", "IT");
    Letters letters = {"L", "I", "T"};
    const int photos_before = photos();
    worker = std::thread([&] {
        ask_teach(host, frame, letters, core::Json::object());
        returned = true;
    });

    ASSERT_TRUE(pump_until([&] { return !dialog(FAST_DIALOG_TITLE).empty(); }));
    const std::string win = dialog(FAST_DIALOG_TITLE);
    tk::pump(100);
    // Slots 1 and 2 are highlighted: two lines, each with its candidates.
    EXPECT_TRUE(tk::window_exists(win + ".row0"));
    EXPECT_TRUE(tk::window_exists(win + ".row1"));
    EXPECT_FALSE(tk::window_exists(win + ".row2"));
    EXPECT_EQ(tk::call({win + ".row0.btns.b0", "cget", "-text"}).str(), "I");
    EXPECT_EQ(tk::call({"winfo", "children", win + ".row0.btns"}).elements().size(), 5u);  // I J H L T
    EXPECT_EQ(tk::call({win + ".row1.status", "cget", "-text"}).str(), "(บอทอ่านว่า T)");
    EXPECT_EQ(photos(), photos_before + 2);
    wavetest::shot("teach_fast");

    // Slot 1 chosen twice (the last click wins), slot 2 confirmed as read.
    tk::call({win + ".row0.btns.b3", "invoke"});  // L
    tk::call({win + ".row0.btns.b1", "invoke"});  // J
    EXPECT_EQ(tk::call({win + ".row0.status", "cget", "-text"}).str(), "เลือก: J");
    EXPECT_FALSE(returned);
    tk::call({win + ".row1.btns.b0", "invoke"});  // T
    EXPECT_TRUE(tk::window_exists(win));  // closes 120 ms later
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    worker.join();

    EXPECT_FALSE(tk::window_exists(win));
    EXPECT_EQ(photos(), photos_before);
    EXPECT_EQ(letters, (Letters{"L", "J", "T"}));
    EXPECT_EQ(s.taught, (std::vector<Letters>{{"L", "J", "T"}}));
    EXPECT_EQ(confirmed.snapshot(), (std::set<std::string>{"I", "J", "T"}));
    // A click after the close came due does nothing more.
    tk::pump(200);
}

TEST_F(TeachOnTk, SkipOrAStopReleasesTheWorkerAndAnEmptyCropDoesToo) {
    const cv::Mat frame = tiles("IT", "");
    // Skipped by the user, the letters asked about count as confirmed; a stop
    // of the dialog's run closes it and nothing of it counts.
    for (bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "stop" : "skip");
        LetterSet confirmed;
        Script s;
        TeachHost host = s.host(confirmed, 2);
        host.services.ask_fast = nullptr;
        core::StopToken stop;
        host.stop = &stop;
        Letters letters = {"I", "T"};
        returned = false;
        worker = std::thread([&] {
            ask_teach(host, frame, letters, core::Json::object());
            returned = true;
        });
        ASSERT_TRUE(pump_until([&] { return !dialog(FAST_DIALOG_TITLE).empty(); }));
        const std::string win = dialog(FAST_DIALOG_TITLE);
        if (by_stop)
            stop.request_stop();
        else
            tk::call({win + ".skip", "invoke"});
        ASSERT_TRUE(pump_until([&] { return returned.load() && !tk::window_exists(win); }));
        worker.join();
        EXPECT_EQ(letters, (Letters{"I", "T"}));
        EXPECT_EQ(s.snapshots, 0);
        const std::set<std::string> want = by_stop ? std::set<std::string>{} : std::set<std::string>{"I", "T"};
        EXPECT_EQ(confirmed.snapshot(), want);
    }

    // A box beyond the frame gives a crop without pixels: the half-built
    // dialog goes and the worker is released as if skipped.
    LetterSet confirmed;
    Script s;
    TeachHost host = s.host(confirmed, 2);
    host.services.ask_fast = nullptr;
    Letters letters = {"I", "T"};
    returned = false;
    host.services.find_boxes = [](const cv::Mat&, int, int) {
        return detection::Row{cv::Rect(10, 20, 40, 40), cv::Rect(5000, 20, 40, 40)};
    };
    const int photos_before = photos();
    worker = std::thread([&] {
        ask_teach(host, frame, letters, core::Json::object());
        returned = true;
    });
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    worker.join();
    tk::update();
    EXPECT_EQ(dialog(FAST_DIALOG_TITLE), "");
    EXPECT_EQ(photos(), photos_before);
    EXPECT_EQ(letters, (Letters{"I", "T"}));
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log[0].rfind("เปิดหน้าต่างสอนไม่ได้ (ข้ามการสอน): ", 0), 0u) << s.log[0];
}

TEST_F(TeachOnTk, FullRowDialogTakesTheTypedRow) {
    LetterSet confirmed;
    Script s;
    s.boxes = 0;  // no tiles found again: the full-row dialog
    TeachHost host = s.host(confirmed, 3);
    host.services.ask_full = nullptr;
    const cv::Mat frame = tiles("LIT", "");
    Letters letters = {"L", "I", "T"};
    worker = std::thread([&] {
        ask_teach(host, frame, letters, core::Json::object());
        returned = true;
    });
    ASSERT_TRUE(pump_until([&] { return !dialog(FULL_DIALOG_TITLE).empty(); }));
    const std::string win = dialog(FULL_DIALOG_TITLE);
    tk::pump(100);
    EXPECT_EQ(tk::call({win + ".entry", "get"}).str(), "LIT");
    const std::string photo = tk::call({win + ".img", "cget", "-image"}).str();
    EXPECT_EQ(tk::call({"image", "width", photo}).to_int(), 230);  // 230 px wide: shown at its own size
    wavetest::shot("teach_full");

    tk::call({win + ".entry", "delete", 0, "end"});
    tk::call({win + ".entry", "insert", 0, " l j t "});
    tk::call({win + ".ok", "invoke"});
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    worker.join();
    EXPECT_FALSE(tk::window_exists(win));
    EXPECT_EQ(letters, (Letters{"L", "J", "T"}));
    EXPECT_EQ(s.snapshots, 0);  // no tiles to pair with: the backup stays
}

}  // namespace
