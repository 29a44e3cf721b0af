// The learned-letter windows over a store filled by the test.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "shell/ui_widgets.h"
#include "shot.h"
#include "tk/tk.h"
#include "wave_tool/learned_views.h"

using namespace wave_tool;

namespace {

// A glyph template with a bar whose place depends on seed, so templates differ.
recognition::GlyphTemplate glyph(int seed) {
    cv::Mat m(48, 48, CV_32FC1, cv::Scalar(0));
    cv::rectangle(m, cv::Rect(6 + seed % 30, 4, 8, 40), cv::Scalar(1), cv::FILLED);
    cv::rectangle(m, cv::Rect(4, 6 + (seed * 7) % 30, 40, 6), cv::Scalar(1), cv::FILLED);
    m -= cv::mean(m)[0];
    return m / cv::norm(m);
}

class LearnedViews : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tk::init("learned_tests");
        shell::apply_dark_theme(".");
    }
    void TearDown() override {
        for (const auto& w : tk::call({"winfo", "children", "."}).elements()) tk::call({"destroy", w});
        tk::update();
    }
    void fill(const std::vector<std::pair<std::string, int>>& counts) {
        recognition::TemplateMap map;
        int seed = 0;
        for (const auto& [ch, n] : counts)
            for (int i = 0; i < n; ++i) map.get_or_add(ch).push_back(glyph(seed++));
        store.assign(std::move(map), false);
    }
    static std::string text(const std::string& w) { return tk::call({w, "cget", "-text"}).str(); }
    static std::string title(const std::string& w) { return tk::call({"wm", "title", w}).str(); }
    static std::vector<std::string> children(const std::string& w) {
        std::vector<std::string> out;
        for (const auto& c : tk::call({"winfo", "children", w}).elements()) out.push_back(c.str());
        return out;
    }
    static std::pair<int, int> place(const std::string& w) {
        auto info = tk::call({"grid", "info", w}).elements();
        int row = -1, col = -1;
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i].str() == "-row") row = static_cast<int>(info[i + 1].to_int());
            if (info[i].str() == "-column") col = static_cast<int>(info[i + 1].to_int());
        }
        return {row, col};
    }
    // Top-level windows titled t.
    static std::vector<std::string> titled(const std::string& t) {
        std::vector<std::string> out;
        for (const auto& w : children("."))
            if (tk::call({"winfo", "toplevel", w}).str() == w && title(w) == t) out.push_back(w);
        return out;
    }
    static int photos() { return static_cast<int>(tk::call({"image", "names"}).elements().size()); }

    std::filesystem::path dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "tarnwick-learned-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(t.data()));
    }();
    recognition::TemplateStore store{dir};
    ~LearnedViews() override { std::filesystem::remove_all(dir); }
};

TEST_F(LearnedViews, EmptyStoreShowsOnlyTheMessage) {
    const std::string win = show_learned(".", store);
    EXPECT_EQ(title(win), "ตัวที่สอนแล้ว (0 ตัวอักษร)");
    tk::update();
    EXPECT_EQ(tk::call({"wm", "attributes", win, "-topmost"}).to_int(), 1);
    ASSERT_EQ(children(win), std::vector<std::string>{win + ".empty"});
    EXPECT_EQ(text(win + ".empty"), "ยังไม่มีตัวอักษรที่เรียนไว้เลย");
}

TEST_F(LearnedViews, EightLettersInRowsOfSeven) {
    fill({{"A", 3}, {"B", 15}, {"C", 1}, {"D", 1}, {"E", 1}, {"F", 1}, {"G", 1}, {"H", 2}});
    const int before = photos();
    const std::string win = show_learned(".", store);
    tk::update();
    EXPECT_EQ(title(win), "ตัวที่สอนแล้ว (8 ตัวอักษร)");
    EXPECT_EQ(text(win + ".hdr"),
              "เรียนไว้ 8 ตัวอักษร (รวม 25 ตัวอย่าง) — คลิกที่ตัวอักษรเพื่อดูภาพตัวอย่างทั้งหมด");
    const std::string grid = win + ".grid";
    EXPECT_EQ(children(grid).size(), 8u);
    EXPECT_EQ(place(grid + ".c6"), std::make_pair(0, 6));
    EXPECT_EQ(place(grid + ".c7"), std::make_pair(1, 0));
    EXPECT_EQ(text(grid + ".c0.txt"), "A  (3)");
    EXPECT_EQ(text(grid + ".c1.txt"), "B  (15)");
    EXPECT_EQ(tk::call({"image", "width", tk::call({grid + ".c0.img", "cget", "-image"})}).to_int(), 48);
    EXPECT_EQ(text(win + ".close"), "ปิด");
    EXPECT_EQ(photos(), before + 8);
    wavetest::shot("learned_overview");

    // The picture, the text and the cell's own border each open the letter;
    // every click opens a window of its own.
    for (const char* w : {".c1.img", ".c1.txt", ".c1"})
        tk::call({"event", "generate", grid + w, "<Button-1>", "-x", 1, "-y", 1});
    tk::update();
    EXPECT_EQ(titled("ตัวอย่างของ 'B' (15 ภาพ)").size(), 3u);

    tk::call({win + ".close", "invoke"});
    tk::update();
    EXPECT_FALSE(tk::window_exists(win));
    for (const auto& w : titled("ตัวอย่างของ 'B' (15 ภาพ)")) tk::call({"destroy", w});
    EXPECT_EQ(photos(), before);
}

TEST_F(LearnedViews, SamplesInRowsOfSix) {
    fill({{"A", 3}, {"B", 15}});
    const int before = photos();
    const std::string win = show_letter_samples(".", "B", store);
    tk::update();
    EXPECT_EQ(title(win), "ตัวอย่างของ 'B' (15 ภาพ)");
    EXPECT_EQ(text(win + ".hdr"), "ตัวอักษร 'B' — 15 ตัวอย่างที่จำไว้");
    const std::string grid = win + ".grid";
    EXPECT_EQ(children(grid).size(), 15u);
    EXPECT_EQ(place(grid + ".c5"), std::make_pair(0, 5));
    EXPECT_EQ(place(grid + ".c6"), std::make_pair(1, 0));
    EXPECT_EQ(place(grid + ".c14"), std::make_pair(2, 2));
    EXPECT_EQ(text(grid + ".c0.num"), "#1");
    EXPECT_EQ(text(grid + ".c14.num"), "#15");
    EXPECT_EQ(tk::call({grid + ".c0.num", "cget", "-foreground"}).str(), shell::color("muted"));
    EXPECT_EQ(tk::call({"image", "height", tk::call({grid + ".c0.img", "cget", "-image"})}).to_int(), 72);
    EXPECT_EQ(photos(), before + 15);
    wavetest::shot("learned_samples");
    tk::call({"destroy", win});
    EXPECT_EQ(photos(), before);

    // A letter whose templates are gone: an empty grid, still a close button.
    const std::string gone = show_letter_samples(".", "K", store);
    EXPECT_EQ(title(gone), "ตัวอย่างของ 'K' (0 ภาพ)");
    EXPECT_EQ(text(gone + ".hdr"), "ตัวอักษร 'K' — 0 ตัวอย่างที่จำไว้");
    EXPECT_TRUE(children(gone + ".grid").empty());
    EXPECT_TRUE(tk::window_exists(gone + ".close"));
}

}  // namespace
