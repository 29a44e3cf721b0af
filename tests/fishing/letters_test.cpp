#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/image_file.h"
#include "fishing/letters.h"
#include "helpers.h"
#include "portable.h"

namespace {

namespace fs = std::filesystem;
using fishing::load_templates;
using fishing::save_letter_template;
using ftest::TempDir;

// A 0/1 mask: a ring, or a bar, at a place in a 70 x 70 square.
cv::Mat ring_mask(cv::Point c = {35, 35}, int r = 20) {
    cv::Mat m = cv::Mat::zeros(70, 70, CV_8U);
    cv::circle(m, c, r, 1, 4);
    return m;
}
cv::Mat bar_mask() {
    cv::Mat m = cv::Mat::zeros(70, 70, CV_8U);
    cv::rectangle(m, cv::Rect(10, 10, 40, 8), 1, cv::FILLED);
    cv::rectangle(m, cv::Rect(10, 10, 8, 50), 1, cv::FILLED);
    return m;
}

void write_grey(const fs::path& p, int value) {
    cv::Mat g = cv::Mat::zeros(20, 20, CV_8U);
    g(cv::Rect(5, 5, 10, 10)) = value;
    ASSERT_TRUE(core::write_image(p, g).ok());
}

TEST(LetterNames, SafeNameAndLetters) {
    EXPECT_EQ(fishing::safe_name("?"), "QMARK");
    EXPECT_EQ(fishing::safe_name("Z"), "Z");
    for (const char* ok : {"A", "Z", "0", "9", "?"}) EXPECT_TRUE(fishing::is_letter(ok)) << ok;
    for (const char* bad : {"", "a", "AB", "/", ".", "\xc3\x89", "_"}) EXPECT_FALSE(fishing::is_letter(bad)) << bad;
}

TEST(LoadTemplates, MissingFolderIsEmptyAndNotCreated) {
    TempDir dir;
    EXPECT_TRUE(load_templates(dir.path() / "letters").empty());
    EXPECT_FALSE(fs::exists(dir.path() / "letters"));
}

TEST(LoadTemplates, MixedFolderInNameOrder) {
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    fs::create_directories(L / "review");
    // Each file's grey square has its own size so the test can tell them apart.
    const std::pair<const char*, int> files[] = {
        {"A.png", 11}, {"A_2.png", 12}, {"a_x.png", 13}, {"QMARK.png", 14}, {"qmark_3.PNG", 15},
        {"1.png", 16}, {"AB.png", 17},  {"A-2.png", 18}, {"A_10.png", 19}, {"b.png", 20}};
    for (auto [name, size] : files) {
        cv::Mat g(size, size, CV_8U, cv::Scalar(255));
        ASSERT_TRUE(core::write_image((L / "tmp.png"), g).ok());
        fs::rename(L / "tmp.png", L / name);
    }
    std::ofstream(L / "notes.txt") << "x";
    std::ofstream(L / "C.png") << "not a png";
    std::ofstream(L / "D.png");  // zero bytes
    std::ofstream(L / ".png") << "x";
    core::write_image((L / "review" / "E.png"), cv::Mat(5, 5, CV_8U, cv::Scalar(255))).ok();
    fs::create_directories(L / "F.png");

    auto t = load_templates(L);
    std::vector<std::string> keys;
    for (const auto& [k, v] : t) keys.push_back(k);
    // Letters come in the order of their first file by code point.
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "A", "?", "B"}));
    auto sizes = [&](const char* k) {
        std::vector<int> s;
        for (const auto& m : *t.find(k)) s.push_back(m.rows);
        return s;
    };
    EXPECT_EQ(sizes("A"), (std::vector<int>{11, 19, 12, 13}));  // A.png, A_10.png, A_2.png, a_x.png
    EXPECT_EQ(sizes("?"), (std::vector<int>{14, 15}));
    EXPECT_EQ(sizes("1"), (std::vector<int>{16}));
    EXPECT_EQ(sizes("B"), (std::vector<int>{20}));
    EXPECT_EQ(t.find("C"), nullptr);
    EXPECT_EQ(t.find("E"), nullptr);
    const cv::Mat& m = t.find("1")->front();
    EXPECT_EQ(m.type(), CV_8U);
    EXPECT_EQ(cv::countNonZero(m == 1), 16 * 16);
}

TEST(LoadTemplates, GreyThresholdAndColour) {
    TempDir dir;
    write_grey(dir.path() / "A.png", 128);
    write_grey(dir.path() / "B.png", 127);
    cv::Mat colour = cv::Mat::zeros(20, 20, CV_8UC3);
    colour(cv::Rect(0, 0, 4, 4)) = cv::Scalar(255, 255, 255);
    core::write_image((dir.path() / "C.png"), colour).ok();
    auto t = load_templates(dir.path());
    EXPECT_EQ(cv::countNonZero(t.find("A")->front()), 100);
    ASSERT_NE(t.find("B"), nullptr);  // an all-zero mask is still stored
    EXPECT_EQ(cv::countNonZero(t.find("B")->front()), 0);
    EXPECT_EQ(cv::countNonZero(t.find("C")->front()), 16);
}

void write_bytes(const fs::path& p, const std::vector<unsigned char>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What lies in the letters folder beside learnt images never stops, slows or
// ends the bot: a FIFO, a link, an image above the size cap and an image of
// another kind are skipped with one line each, however often the folder is
// read again; a file that decodes as nothing is skipped silently.
TEST(LoadTemplates, FilesThatAreNoLearntImageAreSkippedWithOneLineEach) {
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    fs::create_directories(L);
    const cv::Mat ink(20, 20, CV_8U, cv::Scalar(255));
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make;  // false where the system cannot make it
        const char* line;  // part of its line, or null for none (loaded or silent)
        bool loaded;
    };
    const Case cases[] = {
        {"A.png", [&](const fs::path& p) { return core::write_image(p, ink).ok(); }, nullptr, true},
        {"B.png",
         [&](const fs::path& p) {
             core::write_image((dir.path() / "outside.png"), ink).ok();
             return test_support::make_file_link(dir.path() / "outside.png", p);
         },
         "symbolic link", false},
        {"C.png", [](const fs::path& p) { return test_support::make_fifo(p); }, "not a regular file", false},
        {"D.png", [](const fs::path& p) { return core::write_image(p, cv::Mat::zeros(8000, 8000, CV_8U)).ok(); },
         "8000x8000 pixels, more than 512x512", false},
        {"E.png", [](const fs::path& p) { return core::write_image(p, cv::Mat::zeros(10, 513, CV_8U)).ok(); },
         "513x10 pixels", false},
        {"F.png", [](const fs::path& p) { return core::write_image(p, cv::Mat::zeros(512, 512, CV_8U)).ok(); }, nullptr, true},
        {"G.png",
         [&](const fs::path& p) {
             std::vector<unsigned char> jpeg;
             try {
                 if (!cv::imencode(".jpg", ink, jpeg)) return false;
             } catch (const cv::Exception&) {
                 return false;  // an image library built without JPEG
             }
             write_bytes(p, jpeg);
             return true;
         },
         "not a PNG image", false},
        {"H.png",
         [](const fs::path& p) {
             std::ofstream(p) << "no image at all";
             return true;
         },
         nullptr, false},
    };
    std::vector<const Case*> made;
    for (const auto& c : cases)
        if (c.make(L / c.name)) made.push_back(&c);
    ASSERT_LT(fs::file_size(L / "D.png"), 200u * 1024) << "a small file of many pixels";
    ftest::Notices notices;
    for (int pass = 0; pass < 2; ++pass) {
        auto t = load_templates(L);
        std::vector<std::string> keys;
        for (const auto& [k, v] : t) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"A", "F"}));
    }
    const auto lines = notices.get();
    std::size_t expected = 0;
    for (const Case* c : made) {
        if (!c->line) continue;
        ++expected;
        const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("letters/") + c->name) != std::string::npos && l.find(c->line) != std::string::npos;
        });
        EXPECT_TRUE(said) << c->name;
    }
    EXPECT_EQ(lines.size(), expected) << "one line a file, not one a reading";
}

// Each mask's shape is made when the mask is added, in the order of the masks;
// a mask without ink has none.
TEST(LetterTemplates, ShapesAreMadeOnceWhenAMaskIsAdded) {
    fishing::LetterTemplates t;
    t.add("A", ring_mask());
    t.add("B", cv::Mat::zeros(70, 70, CV_8U));
    t.add("A", bar_mask());
    ASSERT_EQ(t.shapes().size(), 2u);
    EXPECT_EQ(t.shapes()[0].first, "A");
    EXPECT_EQ(t.shapes()[0].second,
              (std::vector<fishing::Shape>{*fishing::detail::_norm(ring_mask()), *fishing::detail::_norm(bar_mask())}));
    EXPECT_EQ(t.shapes()[1].first, "B");
    EXPECT_TRUE(t.shapes()[1].second.empty());
}

// A file in the place of the letters folder, or of the folder a name lies in:
// no sample and one line, never an exception that would end the bot.
TEST(SaveLetterTemplate, AFolderThatCannotBeMadeGivesNoneAndOneLine) {
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    std::ofstream(L) << "a file where the folder should be";
    ftest::Notices notices;
    EXPECT_FALSE(save_letter_template(L, "A", ring_mask()));
    ASSERT_EQ(notices.get().size(), 1u);
    EXPECT_NE(notices.get()[0].find("เซฟตัวอักษร 'A'"), std::string::npos) << notices.get()[0];
    EXPECT_EQ(ftest::read_text(L), "a file where the folder should be");
}

TEST(SaveLetterTemplate, WritesFirstThenRefusesDuplicates) {
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    auto p = save_letter_template(L, "A", ring_mask());
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, L / "A.png");
    cv::Mat back = core::read_image(core::path_from_utf8(p->string()), cv::IMREAD_UNCHANGED).value_or(cv::Mat());
    ASSERT_EQ(back.type(), CV_8U);
    EXPECT_EQ(cv::countNonZero(back == 255), cv::countNonZero(ring_mask()));
    EXPECT_EQ(cv::countNonZero((back != 0) & (back != 255)), 0);
    // The same letter moved or with another margin is the same shape.
    EXPECT_FALSE(save_letter_template(L, "A", ring_mask()));
    EXPECT_FALSE(save_letter_template(L, "A", ring_mask({40, 30})));
    cv::Mat wide = cv::Mat::zeros(120, 120, CV_8U);
    ring_mask().copyTo(wide(cv::Rect(25, 25, 70, 70)));
    EXPECT_FALSE(save_letter_template(L, "A", wide));
    // Another letter is never a duplicate; a different shape is the next sample.
    EXPECT_EQ(save_letter_template(L, "B", ring_mask()), L / "B.png");
    EXPECT_EQ(save_letter_template(L, "A", bar_mask()), L / "A_2.png");
}

TEST(SaveLetterTemplate, EmptyMaskWritesNothingButMakesTheFolder) {
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    EXPECT_FALSE(save_letter_template(L, "A", cv::Mat::zeros(70, 70, CV_8U)));
    EXPECT_TRUE(fs::is_directory(L));
    EXPECT_TRUE(fs::is_empty(L));
}

TEST(SaveLetterTemplate, FillsGapsAndNamesTheQuestionMark) {
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    fs::create_directories(L);
    std::ofstream(L / "A.png") << "x";
    std::ofstream(L / "A_3.png") << "x";
    EXPECT_EQ(save_letter_template(L, "A", ring_mask()), L / "A_2.png");
    EXPECT_EQ(save_letter_template(L, "A", bar_mask()), L / "A_4.png");
    EXPECT_EQ(save_letter_template(L, "?", ring_mask()), L / "QMARK.png");
    EXPECT_EQ(save_letter_template(L, "?", bar_mask()), L / "QMARK_2.png");
    // A dangling link takes its name: nothing is written through it.
    if (!test_support::make_file_link(dir.path() / "elsewhere.png", L / "Z.png"))
        GTEST_SKIP() << "no symbolic links on this system";
    EXPECT_EQ(save_letter_template(L, "Z", ring_mask()), L / "Z_2.png");
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.png"));
}

TEST(SaveLetterTemplate, DuplicateAtExactlyTheBound) {
    // 32 x 32 masks are their own shapes. A stored shape of 1000 cells and new
    // shapes inside it of 850 cells (IoU exactly 0.85) and 849 cells.
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    auto with_holes = [](int holes) {
        cv::Mat m = cv::Mat::ones(32, 32, CV_8U);
        // Holes inside, away from the border, so the bounding box stays 32 x 32.
        int n = 0;
        for (int r = 1; r < 31 && n < holes; ++r)
            for (int c = 1; c < 31 && n < holes; ++c, ++n) m.at<unsigned char>(r, c) = 0;
        return m;
    };
    ASSERT_TRUE(save_letter_template(L, "M", with_holes(24)));  // 1000 cells
    EXPECT_FALSE(save_letter_template(L, "M", with_holes(174)));  // 850 / 1000 = 0.85
    EXPECT_EQ(save_letter_template(L, "M", with_holes(175)), L / "M_2.png");  // 849 / 1000
}

TEST(SaveLetterTemplate, RefusesNonLettersAndFailedWrites) {
    TempDir dir;
    const fs::path L = dir.path() / "letters";
    for (const char* bad : {"a", "../A", "AB", "", "/"}) EXPECT_FALSE(save_letter_template(L, bad, ring_mask())) << bad;
    EXPECT_FALSE(fs::exists(L));
    // A folder that takes no file: no path comes back.
    EXPECT_FALSE(save_letter_template("/proc/self", "A", ring_mask()));
}

}  // namespace
