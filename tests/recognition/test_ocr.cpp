// One OCR read: the choice of letter, the image variants, the glyph aspect,
// engine discovery, and the engine process itself.

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "helpers.h"
#include "recognition/legacy.h"
#include "recognition/ocr.h"

namespace {

using namespace recognition;
using detail::_dark_letter_aspect;
using detail::_prep_variants;
using rtest::TempDir;
namespace fs = std::filesystem;

TEST(BestItem, Table) {
    struct Case {
        const char* what;
        std::vector<std::string> text, conf;
        std::optional<Letter> letter;
        double score;
    };
    const std::vector<Case> cases = {
        {"blank and digit items skipped", {"", "7", "AB"}, {"-1", "90", "60"}, "A", 60.0},
        {"equal confidence keeps the first", {"L", "I"}, {"80", "80"}, "L", 80.0},
        {"confidence -1 is never taken", {"T"}, {"-1"}, std::nullopt, 0.0},
        {"confidence between -1 and 0 reports 0", {"T"}, {"-0.5"}, "T", 0.0},
        {"empty confidence counts as 0", {"E"}, {""}, "E", 0.0},
        {"text that is no number counts as 0", {"E"}, {"high"}, "E", 0.0},
        {"lower case is upper-cased", {"q"}, {"70"}, "Q", 70.0},
        {"first letter of the word", {"IL"}, {"91.5"}, "I", 91.5},
        {"letter after punctuation", {"'K."}, {" 88 "}, "K", 88.0},
        {"more confident later item", {"E", "F"}, {"40", "96.25"}, "F", 96.25},
        {"extra entries of the longer list ignored", {"A", "B"}, {"50"}, "A", 50.0},
        {"letters of other scripts count", {"\xc3\xa9"}, {"70"}, "\xc3\x89", 70.0},
        {"no items", {}, {}, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OcrRead r = detail::best_item({c.text, c.conf});
        EXPECT_EQ(r.letter, c.letter);
        EXPECT_DOUBLE_EQ(r.conf, c.score);
    }
}

TEST(Tsv, ParsesItemsInOrder) {
    const std::string tsv =
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
        "1\t1\t0\t0\t0\t0\t0\t0\t100\t100\t-1\t\n"
        "5\t1\t1\t1\t1\t1\t10\t10\t50\t80\t96.414734\tK\n"
        "5\t1\t1\t1\t1\t2\t10\t10\t50\t80\t12\n";
    const auto d = parse_tsv(tsv);
    ASSERT_TRUE(d);
    EXPECT_EQ(d.value().text, (std::vector<std::string>{"", "K", ""}));
    EXPECT_EQ(d.value().conf, (std::vector<std::string>{"-1", "96.414734", "12"}));
    EXPECT_FALSE(parse_tsv(""));
    EXPECT_FALSE(parse_tsv("what\never\n"));
}

TEST(Config, IsTheModeAndTheWhitelist) {
    EXPECT_EQ(detail::ocr_config(10), "--psm 10 -c tessedit_char_whitelist=ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(detail::ocr_config(8), "--psm 8 -c tessedit_char_whitelist=ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

TEST(PrepVariants, CropScaleAndPolarity) {
    const cv::Mat gray(200, 200, CV_8UC1, cv::Scalar(30));
    struct Case {
        const char* what;
        Box box;
        cv::Size crop;  // the padded crop before enlarging; empty: no variants
    };
    const std::vector<Case> cases = {
        {"outside the image", {300, 10, 20, 20}, {}},
        {"past the top left", {-40, -40, 20, 20}, {}},
        {"zero width, margin 0", {10, 10, 0, 5}, {}},
        {"zero height", {10, 10, 5, 0}, {}},
        {"zero width, height 6: 2m wide", {50, 50, 0, 6}, {2, 8}},
        {"padded crop 10 tall: x12", {50, 50, 4, 8}, {6, 10}},
        {"padded crop 30 tall: x4", {50, 0, 10, 26}, {18, 30}},
        {"padded crop 50 tall: x4", {50, 50, 10, 40}, {24, 54}},
        {"at the left edge", {0, 50, 10, 20}, {13, 26}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = _prep_variants(gray, c.box);
        if (c.crop.empty()) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 2u);
        const double scale = std::max(4.0, 120.0 / c.crop.height);
        const cv::Size want(cvRound(c.crop.width * scale) + 32, cvRound(c.crop.height * scale) + 32);
        for (const auto& img : v) {
            EXPECT_EQ(img.size(), want);
            EXPECT_EQ(img.type(), CV_8UC1);
            // Only 0 and 255, white border, mostly white.
            EXPECT_EQ(cv::countNonZero((img != 0) & (img != 255)), 0);
            EXPECT_EQ(cv::countNonZero(img.row(0) != 255), 0);
            EXPECT_GE(cv::mean(img)[0], 127.0);
        }
    }
}

TEST(PrepVariants, BothPolaritiesGiveADarkGlyphOnWhite) {
    const auto row = rtest::draw_row("M");
    cv::Mat neg;
    cv::bitwise_not(row.gray, neg);
    const auto a = _prep_variants(row.gray, row.boxes[0]);
    const auto b = _prep_variants(neg, row.boxes[0]);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        // The glyph is dark: the centre column of the M's left stem is black
        // somewhere, and both polarities agree almost everywhere.
        EXPECT_GT(cv::countNonZero(a[k] == 0), 100);
        EXPECT_LT(cv::countNonZero(a[k] != b[k]), static_cast<int>(a[k].total() / 50));
    }
}

TEST(PrepVariants, NoCropFarLargerThanATile) {
    // A finder's box over a whole frame without a row is never enlarged and
    // handed to the engine; a crop of the largest size still is.
    cv::Mat gray(1088, 1928, CV_8UC1, cv::Scalar(30));
    EXPECT_TRUE(_prep_variants(gray, {0, 0, 1928, 1088}).empty());
    // Not even a glyph-sized speck somewhere in such a box is read.
    gray(cv::Rect(900, 500, 8, 20)).setTo(250);
    EXPECT_TRUE(_prep_variants(gray, {0, 0, 1928, 1088}).empty());
    EXPECT_EQ(_prep_variants(gray, {880, 480, 48, 60}).size(), 2u);
    EXPECT_TRUE(_prep_variants(gray, {100, 100, 20, 500}).empty());
    EXPECT_EQ(_prep_variants(gray, {100, 100, 400 - 2 * 61, 400 - 2 * 61}).size(), 2u);
}

// A tile like the game's: a bright border ring, a dark plate and a white
// letter, its centre dy below the row's line at y 60; the box is the slot box
// a finder gives on that line, so that its padded crop takes in the border or
// the plate's edge beside the letter.
struct BorderedTile {
    cv::Mat gray = cv::Mat(120, 120, CV_8UC1, cv::Scalar(50));
    Box box{39, 39, 42, 42};
    cv::Rect glyph;
    BorderedTile(const std::string& letter, int dy) {
        const cv::Rect tile(32, 32 + dy, 56, 56);
        gray(tile).setTo(185);
        gray(cv::Rect(tile.x + 3, tile.y + 3, 50, 50)).setTo(60);
        int base = 0;
        const cv::Size ts = cv::getTextSize(letter, cv::FONT_HERSHEY_SIMPLEX, 1.0, 3, &base);
        cv::putText(gray, letter, cv::Point(60 - ts.width / 2, 60 + dy + ts.height / 2), cv::FONT_HERSHEY_SIMPLEX,
                    1.0, cv::Scalar(240), 3, cv::LINE_AA);
        cv::Mat ink = gray > 200;
        glyph = cv::boundingRect(ink);
    }
};

TEST(PrepVariants, OnlyTheGlyphWhenBorderAndPlateEdgeAreInTheBox) {
    for (const std::string letter : {"I", "L", "T"})
        for (int dy : {0, 9, -9}) {
            SCOPED_TRACE(letter + " " + std::to_string(dy));
            const BorderedTile t(letter, dy);
            const auto v = _prep_variants(t.gray, t.box);
            ASSERT_EQ(v.size(), 2u);
            for (const cv::Mat& img : v) {
                // One dark shape, the letter, with white all around it.
                cv::Mat dark = img == 0;
                cv::Mat labels;
                EXPECT_EQ(cv::connectedComponents(dark, labels, 8), 2);
                const cv::Rect r = cv::boundingRect(dark);
                const double aspect = static_cast<double>(r.width) / r.height;
                EXPECT_NEAR(aspect, static_cast<double>(t.glyph.width) / t.glyph.height, 0.12);
                EXPECT_GE(r.x, 16);
                EXPECT_GE(r.y, 16);
            }
            if (letter == "I") {
                EXPECT_LT(*_dark_letter_aspect(v[0]), 0.38);
            }
        }
}

TEST(DarkLetterAspect, Cases) {
    EXPECT_FALSE(_dark_letter_aspect(cv::Mat(50, 50, CV_8UC1, cv::Scalar(255))));
    cv::Mat img(80, 80, CV_8UC1, cv::Scalar(255));
    img(cv::Rect(20, 20, 12, 40)).setTo(0);
    img(cv::Rect(60, 10, 3, 3)).setTo(0);  // a smaller piece does not decide
    const auto r = _dark_letter_aspect(img);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(*r, 0.3);
}

// An executable shell script in dir; returns its path.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST(Engine, ProcessFailuresGiveNoLetter) {
    TempDir dir;
    const cv::Mat img(40, 40, CV_8UC1, cv::Scalar(255));
    struct Case {
        const char* what;
        std::string cmd;
    };
    const std::vector<Case> cases = {
        {"missing executable", (dir.path() / "no-such-engine").string()},
        {"unknown bare name", "tarnwick-no-such-engine"},
        {"engine fails", script(dir.path(), "fails", "exit 3\n").string()},
        {"engine prints nothing", script(dir.path(), "silent", "exit 0\n").string()},
        {"engine writes an empty file", script(dir.path(), "empty", ": > \"$2.tsv\"\n").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TesseractEngine e(c.cmd);
        EXPECT_FALSE(e.image_to_data(img, detail::ocr_config(10)));
        const OcrRead r = detail::_ocr_char_conf(e, img, 10);
        EXPECT_FALSE(r.letter);
        EXPECT_EQ(r.conf, 0.0);
    }
    TesseractEngine e("true");
    EXPECT_FALSE(e.image_to_data(cv::Mat(), detail::ocr_config(10)));
}

TEST(Engine, BareNameNeverRunsFromTheWorkingFolder) {
    TempDir dir;
    // An engine that would answer, reachable only through relative PATH entries.
    script(dir.path(), "tw-local-engine", "printf 'conf\\ttext\\n96\\tA\\n' > \"$2.tsv\"\n");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    ::setenv("PATH", (".::" + old_path).c_str(), 1);
    TesseractEngine e("tw-local-engine");
    const auto r = e.image_to_data(cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), detail::ocr_config(10));
    ::setenv("PATH", old_path.c_str(), 1);
    fs::current_path(old_cwd);
    EXPECT_FALSE(r);
    // The same engine named by its path does answer, so the refusal above is the search's.
    TesseractEngine by_path((dir.path() / "tw-local-engine").string());
    EXPECT_TRUE(by_path.image_to_data(cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), detail::ocr_config(10)));
}

TEST(Engine, ArgumentVectorEnvironmentAndPrivateImage) {
    TempDir dir;
    // The script answers with a TSV naming what it was given.
    const fs::path log = dir.path() / "log";
    const std::string body = "printf '%s\\n' \"$@\" > '" + log.string() +
                             "'\n"
                             "echo \"OMP=$OMP_THREAD_LIMIT TD=$TESSDATA_PREFIX\" >> '" +
                             log.string() +
                             "'\n"
                             "test -s \"$1\" || exit 9\n"
                             "printf 'level\\tconf\\ttext\\n5\\t91\\tk\\n' > \"$2.tsv\"\n";
    ::setenv("OMP_THREAD_LIMIT", "8", 1);
    TesseractEngine e(script(dir.path(), "engine with space", body).string(), dir.path() / "data");
    ::unsetenv("OMP_THREAD_LIMIT");
    const cv::Mat img(40, 40, CV_8UC1, cv::Scalar(255));
    const OcrRead r = detail::_ocr_char_conf(e, img, 8);
    EXPECT_EQ(r.letter, Letter("K"));
    EXPECT_EQ(r.conf, 91.0);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(fs::path(lines[0]).filename(), "glyph.png");
    EXPECT_EQ(fs::path(lines[1]).parent_path(), fs::path(lines[0]).parent_path());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7),
              (std::vector<std::string>{"--psm", "8", "-c", "tessedit_char_whitelist=" + std::string(OCR_WHITELIST),
                                        "tsv"}));
    EXPECT_EQ(lines[7], "OMP=1 TD=" + (dir.path() / "data").string());
    // The private folder is gone after the read.
    EXPECT_FALSE(fs::exists(fs::path(lines[0]).parent_path()));
}

// Whether a process is gone (or only waits to be reaped).
bool process_gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// An engine that hangs: it notes its own pid and that of a child it starts,
// then waits for ever.
struct HangingEngine {
    TempDir dir;
    fs::path pids = dir.path() / "pids";
    fs::path tmp = dir.path() / "tmp";
    fs::path cmd = script(dir.path(), "hangs", "sleep 600 & echo $$ $! > '" + pids.string() + ".part'; mv '" +
                                                   pids.string() + ".part' '" + pids.string() + "'; wait\n");
    std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    HangingEngine() {
        fs::create_directory(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    ~HangingEngine() {
        if (old_tmpdir.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
    }
    std::vector<pid_t> started() const {
        std::ifstream in(pids);
        pid_t a = 0, b = 0;
        in >> a >> b;
        return {a, b};
    }
    bool no_folders_left() const { return fs::is_empty(tmp); }
};

TEST(Engine, ARunPastItsTimeLimitIsEndedAndFails) {
    HangingEngine h;
    TesseractEngine e(h.cmd.string(), std::nullopt, std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = e.image_to_data(cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), detail::ocr_config(10));
    EXPECT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    for (pid_t p : h.started()) {
        ASSERT_GT(p, 0);
        EXPECT_TRUE(process_gone(p)) << p;
    }
    EXPECT_TRUE(h.no_folders_left());
    EXPECT_FALSE(detail::_ocr_char_conf(e, cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), 10).letter);
}

TEST(Engine, EndOcrReadsEndsRunningReadsAndRemovesTheirFolders) {
    HangingEngine h;
    TesseractEngine e(h.cmd.string(), std::nullopt, std::chrono::minutes(10));
    bool ok = true;
    std::thread reader([&] { ok = bool(e.image_to_data(cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), "")); });
    for (int i = 0; i < 3000 && !fs::exists(h.pids); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(h.pids));
    EXPECT_FALSE(h.no_folders_left());
    end_ocr_reads();
    reader.join();
    EXPECT_FALSE(ok);
    for (pid_t p : h.started()) EXPECT_TRUE(process_gone(p)) << p;
    EXPECT_TRUE(h.no_folders_left());
    end_ocr_reads();  // nothing running: nothing happens
}

// The folders that killed reads left behind: one whose process is gone goes,
// as does one of the older form once it is an hour old; a live reader's
// folder, a fresh one of the older form, a link and other names stay.
TEST(Engine, FoldersOfKilledReadsAreRemovedOthersStay) {
    TempDir root;
    pid_t child = ::fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // a process that is gone
    const std::string dead = std::to_string(child), mine = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool folder;      // a folder (else a link to one)
        bool hour_old;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"tarnwick-ocr-" + dead + "-a1B2c3", true, false, true},
        {"tarnwick-ocr-" + mine + "-a1B2c3", true, true, false},
        {"tarnwick-ocr-x9Y8z7", true, false, false},
        {"tarnwick-ocr-q9Y8z7", true, true, true},
        {"tarnwick-ocr-" + dead + "-linked", false, true, false},
        {"tarnwick-other-" + dead + "-a1B2c3", true, true, false},
    };
    fs::create_directories(root.path() / "elsewhere");
    for (const auto& c : cases) {
        const fs::path p = root.path() / c.name;
        if (c.folder) {
            fs::create_directories(p);
            std::ofstream(p / "glyph.png") << "x";
        } else {
            fs::create_directory_symlink(root.path() / "elsewhere", p);
        }
        if (c.hour_old) {
            struct timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    EXPECT_EQ(detail::remove_stale_ocr_folders(root.path()), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(root.path() / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(root.path() / "elsewhere"));
}

TEST(Discovery, BesideTheProgramThenPath) {
    TempDir base, bin1, bin2;
    const std::string path = bin1.path().string() + ":" + bin2.path().string();
    EXPECT_FALSE(detail::find_tesseract_in(base.path(), path));
    script(bin2.path(), "tesseract", "exit 0\n");
    EXPECT_EQ(detail::find_tesseract_in(base.path(), path), bin2.path() / "tesseract");
    // A file without the right to run is passed over on PATH.
    std::ofstream(bin1.path() / "tesseract") << "not a program";
    EXPECT_EQ(detail::find_tesseract_in(base.path(), path), bin2.path() / "tesseract");
    // Relative and empty PATH entries are never searched.
    EXPECT_FALSE(detail::find_tesseract_in(base.path(), ":.:relative"));
    fs::create_directory(base.path() / "tesseract");
    script(base.path() / "tesseract", "tesseract", "exit 0\n");
    EXPECT_EQ(detail::find_tesseract_in(base.path(), path), base.path() / "tesseract" / "tesseract");
}

TEST(Discovery, LanguageDataBesideTheEngineWins) {
    TempDir d;
    const fs::path exe = script(d.path(), "tesseract", "exit 0\n");
    fs::create_directory(d.path() / "tessdata");
    const auto beside = detail::find_tessdata(exe);
    EXPECT_EQ(beside.folder, d.path() / "tessdata");
    EXPECT_TRUE(beside.beside);
    fs::remove(d.path() / "tessdata");
    const auto system = detail::find_tessdata(exe);
    EXPECT_FALSE(system.beside);
    if (system.folder) {
        EXPECT_TRUE(fs::is_directory(*system.folder));
    }
}

TEST(Legacy, OrangeMaskClampsTheHueRange) {
    // One column per hue 0..179 at full saturation and value.
    cv::Mat hsv(1, 180, CV_8UC3);
    for (int h = 0; h < 180; ++h) hsv.at<cv::Vec3b>(0, h) = cv::Vec3b(static_cast<uchar>(h), 255, 255);
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    cv::Mat tall;
    cv::repeat(bgr, 30, 1, tall);  // tall enough that the closing keeps the edges
    auto hues = [&](int c, int t) {
        const cv::Mat m = orange_mask(tall, c, t, 100, 100);
        std::vector<int> on;
        for (int h = 0; h < 180; ++h)
            if (m.at<uchar>(15, h)) on.push_back(h);
        return on;
    };
    const auto low = hues(5, 10);
    ASSERT_FALSE(low.empty());
    EXPECT_EQ(low.front(), 0);
    EXPECT_EQ(low.back(), 15);
    const auto high = hues(175, 10);
    ASSERT_FALSE(high.empty());
    EXPECT_EQ(high.front(), 165);
    EXPECT_EQ(high.back(), 179);
}

TEST(Legacy, FindHighlightBoxPicksTheLargestQualifyingPlate) {
    Frame f(100, 300, CV_8UC3, cv::Scalar(40, 40, 40));
    const cv::Scalar orange(0, 140, 255);  // hue about 16
    f(cv::Rect(10, 20, 40, 50)).setTo(orange);
    f(cv::Rect(100, 10, 60, 70)).setTo(orange);  // the largest
    f(cv::Rect(200, 45, 90, 10)).setTo(orange);  // too flat and too short
    const auto box = find_highlight_box(f, 16, 6, 120, 120, 0.3);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, Box(100, 10, 60, 70));
    EXPECT_FALSE(find_highlight_box(f, 16, 6, 120, 120, 0.8));
    EXPECT_FALSE(find_highlight_box(f, 100, 5, 120, 120, 0.1));
    EXPECT_FALSE(find_highlight_box(Frame(), 16, 6, 120, 120, 0.3));
}

TEST(Legacy, OcrBoxLetterVoting) {
    const auto row = rtest::draw_row("E");
    const auto v = _prep_variants(row.gray, row.boxes[0]);
    ASSERT_EQ(v.size(), 2u);
    {
        // A confident first read ends at once.
        rtest::FakeEngine e;
        e.answer(v[0], 10, "K", "85");
        EXPECT_EQ(ocr_box_letter(e, row.gray, row.boxes[0]), Letter("K"));
        EXPECT_EQ(e.calls(), 1u);
    }
    {
        // E 60, F 70, E 65, E 50: the single most confident read wins.
        rtest::FakeEngine e;
        e.answer(v[0], 10, "E", "60");
        e.answer(v[0], 8, "F", "70");
        e.answer(v[1], 10, "E", "65");
        e.answer(v[1], 8, "E", "50");
        EXPECT_EQ(ocr_box_letter(e, row.gray, row.boxes[0]), Letter("F"));
        EXPECT_EQ(e.calls(), 4u);
    }
    {
        // Equal best confidence: more votes; then the letter met first.
        rtest::FakeEngine e;
        e.answer(v[0], 10, "F", "70");
        e.answer(v[0], 8, "E", "70");
        e.answer(v[1], 10, "E", "20");
        EXPECT_EQ(ocr_box_letter(e, row.gray, row.boxes[0]), Letter("E"));
        rtest::FakeEngine t;
        t.answer(v[0], 10, "F", "70");
        t.answer(v[0], 8, "E", "70");
        EXPECT_EQ(ocr_box_letter(t, row.gray, row.boxes[0]), Letter("F"));
    }
    {
        // No letter at all: a thin stroke is an I, a wide glyph nothing.
        rtest::FakeEngine e;
        e.fail_always();
        EXPECT_EQ(ocr_box_letter(e, row.gray, row.boxes[0]), std::nullopt);
        cv::Mat thin(60, 60, CV_8UC1, cv::Scalar(30));
        thin(cv::Rect(28, 10, 4, 40)).setTo(230);
        EXPECT_EQ(ocr_box_letter(e, thin, {15, 10, 30, 40}), Letter("I"));
        EXPECT_EQ(ocr_box_letter(e, thin, {300, 10, 30, 40}), std::nullopt);
    }
}

// The real engine, when it is installed: drawn capitals are read, and an
// empty white image gives no letter. Confidences are not asserted.
TEST(RealEngine, ReadsDrawnCapitals) {
    const auto& setup = discover_tesseract();
    if (!setup.tess) GTEST_SKIP() << "the OCR engine is not installed";
    TesseractEngine e(setup.tesseract_cmd, setup.tessdata);
    const auto row = rtest::draw_row("KMW", 64, 1.6, 4);
    int right = 0;
    for (std::size_t i = 0; i < row.boxes.size(); ++i) {
        const auto v = _prep_variants(row.gray, row.boxes[i]);
        ASSERT_EQ(v.size(), 2u);
        const OcrRead r = detail::_ocr_char_conf(e, v[0], 10);
        if (r.letter == Letter(1, "KMW"[i])) ++right;
        EXPECT_GE(r.conf, 0.0);
        EXPECT_LE(r.conf, 100.0);
    }
    EXPECT_GE(right, 2);
    // Letters on bordered tiles whose border and plate edge reach into the
    // padded box are read as themselves, thin ones included.
    int tiles_right = 0, tiles = 0;
    for (const std::string letter : {"I", "L", "T", "E", "J"})
        for (int dy : {0, 9}) {
            const BorderedTile t(letter, dy);
            const auto v = _prep_variants(t.gray, t.box);
            ASSERT_EQ(v.size(), 2u);
            OcrRead best;
            for (const cv::Mat& img : v)
                for (int psm : {10, 8}) {
                    const OcrRead r = detail::_ocr_char_conf(e, img, psm);
                    if (r.letter && r.conf > best.conf) best = r;
                }
            // What the batch reader does with a thin stroke no read names.
            if (!best.letter && *_dark_letter_aspect(v[0]) < 0.38) best.letter = "I";
            ++tiles;
            if (best.letter == letter) ++tiles_right;
        }
    EXPECT_GE(tiles_right, tiles - 1);
    const OcrRead blank = detail::_ocr_char_conf(e, cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)), 10);
    EXPECT_FALSE(blank.letter);
    EXPECT_EQ(blank.conf, 0.0);
}

}  // namespace
