#include <fstream>

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "fishing/shapes.h"
#include "platform/fonts.h"
#include "portable.h"
#include "helpers.h"

namespace {

using fishing::Shape;
using fishing::ShapeTemplate;
using fishing::detail::_norm;
using ftest::TempDir;

Shape full_shape() {
    Shape s;
    s.bits.set();
    return s;
}

TEST(Norm, EmptyMaskHasNoShape) {
    EXPECT_FALSE(_norm(cv::Mat::zeros(10, 10, CV_8U)));
    EXPECT_FALSE(fishing::ocr_letter(cv::Mat::zeros(10, 10, CV_8U), {{"A", full_shape()}}).first);
}

TEST(Norm, BlocksOfAnyAspectAreFull) {
    const cv::Size sizes[] = {{1, 1}, {3, 40}, {200, 10}, {32, 32}, {5, 7}};
    for (auto sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.width) + "x" + std::to_string(sz.height));
        cv::Mat m = cv::Mat::zeros(sz.height + 20, sz.width + 30, CV_8U);
        m(cv::Rect(11, 7, sz.width, sz.height)) = 1;
        auto s = _norm(m);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->count(), 1024);
    }
}

TEST(Norm, ThinDiagonalIsAllFalseButAShape) {
    cv::Mat m = cv::Mat::zeros(320, 320, CV_8U);
    for (int i = 0; i < 320; ++i) m.at<unsigned char>(i, i) = 1;
    auto s = _norm(m);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count(), 0);
    auto [ch, score] = fishing::ocr_letter(m, {{"A", full_shape()}});
    EXPECT_FALSE(ch);
    EXPECT_EQ(score, 0.0);
}

TEST(Norm, PositionAndMarginDoNotMatter) {
    cv::Mat a = cv::Mat::zeros(70, 70, CV_8U), b = cv::Mat::zeros(120, 90, CV_8U);
    cv::circle(a, {30, 30}, 12, 1, 3);
    cv::circle(b, {60, 70}, 12, 1, 3);
    ASSERT_TRUE(_norm(a));
    EXPECT_EQ(*_norm(a), *_norm(b));
    // 0/255 and 0/1 masks give the same shape.
    EXPECT_EQ(*_norm(a), *_norm(a * 255));
}

TEST(ShapeIou, OverlapOverUnion) {
    Shape a, b;
    for (int i = 0; i < 100; ++i) a.bits.set(static_cast<std::size_t>(i));
    for (int i = 50; i < 150; ++i) b.bits.set(static_cast<std::size_t>(i));
    EXPECT_DOUBLE_EQ(fishing::shape_iou(a, b), 50.0 / 150.0);
    EXPECT_DOUBLE_EQ(fishing::shape_iou(a, a), 1.0);
    EXPECT_DOUBLE_EQ(fishing::shape_iou(Shape{}, Shape{}), 0.0);  // union 0 counts as 1
}

TEST(OcrLetter, FirstOfEqualScoresWins) {
    cv::Mat m = cv::Mat::ones(5, 5, CV_8U);
    Shape half;
    for (int i = 0; i < 512; ++i) half.bits.set(static_cast<std::size_t>(i));
    std::vector<ShapeTemplate> t = {{"H", half}, {"A", full_shape()}, {"B", full_shape()}};
    auto [ch, score] = fishing::ocr_letter(m, t);
    EXPECT_EQ(ch, "A");
    EXPECT_DOUBLE_EQ(score, 1.0);
    EXPECT_EQ(fishing::ocr_letter(m, {}).first, std::nullopt);
}

TEST(FontTemplates, NoFontsGiveEmptyLists) {
    TempDir dir;
    EXPECT_TRUE(fishing::build_font_templates(dir.path()).empty());
    auto r = fishing::build_round_templates(dir.path());
    EXPECT_TRUE(r.full.empty());
    EXPECT_TRUE(r.digit.empty());
}

TEST(FontTemplates, OneFont) {
    TempDir dir;
    ftest::link_fonts(dir.path(), {"arial.ttf"});
    auto f = fishing::build_font_templates(dir.path());
    ASSERT_EQ(f.size(), 37u);
    EXPECT_EQ(f.front().ch, "A");
    EXPECT_EQ(f.back().ch, "?");
    auto r = fishing::build_round_templates(dir.path());
    EXPECT_EQ(r.full.size(), 12u);
    EXPECT_EQ(r.digit.size(), 6u);
    // A drawn letter reads back as itself with the same font.
    cv::Mat o = fishing::draw_text(dir.path() / "arial.ttf", 48, "K", {80, 80}, {40, 40}) > 100;
    auto [ch, score] = fishing::ocr_letter(o, f);
    EXPECT_EQ(ch, "K");
    EXPECT_DOUBLE_EQ(score, 1.0);
}

TEST(FontTemplates, AllEightFontsInOrder) {
    TempDir dir;
    ftest::link_fonts(dir.path(), {"bahnschrift.ttf", "calibri.ttf", "arial.ttf", "arialbd.ttf",
                                   "segoeuib.ttf", "tahomabd.ttf", "verdanab.ttf", "calibrib.ttf"});
    auto f = fishing::build_font_templates(dir.path());
    ASSERT_EQ(f.size(), 296u);
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?";
    for (std::size_t i = 0; i < f.size(); ++i) ASSERT_EQ(f[i].ch, std::string(1, chars[i % 37])) << i;
    // The first block is the first font's: it matches a letter drawn with it.
    cv::Mat a = fishing::draw_text(dir.path() / "bahnschrift.ttf", 48, "A", {80, 80}, {40, 40}) > 100;
    EXPECT_EQ(*fishing::detail::_norm(a), f.front().shape);
    cv::Mat q = fishing::draw_text(dir.path() / "calibrib.ttf", 48, "?", {80, 80}, {40, 40}) > 100;
    EXPECT_EQ(*fishing::detail::_norm(q), f.back().shape);

    auto r = fishing::build_round_templates(dir.path());
    ASSERT_EQ(r.full.size(), 60u);
    ASSERT_EQ(r.digit.size(), 30u);
    for (std::size_t i = 0; i < 60; ++i) ASSERT_EQ(r.full[i].ch, std::string(1, "012345"[(i / 2) % 6])) << i;
    for (std::size_t i = 0; i < 30; ++i) ASSERT_EQ(r.digit[i].ch, std::string(1, "012345"[i % 6])) << i;
    // Within a digit the "/4" text comes before the "/6" text.
    cv::Mat t = fishing::draw_text(dir.path() / "bahnschrift.ttf", 44, "2/6", {160, 70}, {80, 35}) > 100;
    EXPECT_EQ(*fishing::detail::_norm(t), r.full[5].shape);
}

TEST(FontTemplates, ExtraFontFilesFollowTheKnownOnes) {
    TempDir dir;
    ftest::link_fonts(dir.path(), {"arial.ttf"});
    const auto extra = std::filesystem::path("/usr/share") / *platform::font_stand_in("verdanab.ttf");
    auto f = fishing::build_font_templates(dir.path(), {extra, dir.path() / "missing.ttf"});
    ASSERT_EQ(f.size(), 74u) << "a missing extra file is skipped";
    cv::Mat k = fishing::draw_text(extra, 48, "K", {80, 80}, {40, 40}) > 100;
    EXPECT_EQ(*fishing::detail::_norm(k), f[37 + 10].shape);
}

TEST(FontFolder, SettingNamesTheFolderAndExtraFiles) {
    TempDir dir;
    const auto font = dir.path() / "game.ttf";
    std::ofstream(font) << "x";
    // The list separator and the system folder are the operating system's.
    const std::string sep(1, static_cast<char>(platform::detail::font_list_separator()));
    const std::filesystem::path system = platform::detail::system_font_folder();
    const std::filesystem::path other = dir.path() / "no" / "such" / "folder";
    struct Case {
        std::string value;
        std::filesystem::path folder;
        std::vector<std::filesystem::path> extra;
    };
    const Case cases[] = {
        {"", system, {}},
        {dir.path().string(), dir.path(), {}},
        {other.string(), other, {}},
        {font.string(), system, {font}},
        {dir.path().string() + sep + font.string() + sep + sep, dir.path(), {font}},
        {font.string() + sep + other.string() + sep + dir.path().string(), other, {font}},
    };
    const char* old = std::getenv("TARNWICK_FONT_DIR");
    const std::string saved = old ? old : "";
    for (const auto& c : cases) {
        test_support::set_env("TARNWICK_FONT_DIR", c.value);
        const auto got = platform::font_setting();
        EXPECT_EQ(got.folder, c.folder) << c.value;
        EXPECT_EQ(got.extra_files, c.extra) << c.value;
    }
    if (old)
        test_support::set_env("TARNWICK_FONT_DIR", saved);
    else
        test_support::unset_env("TARNWICK_FONT_DIR");
}

TEST(FontTemplates, DamagedFontIsAnError) {
    TempDir dir;
    std::ofstream(dir.path() / "calibri.ttf") << "not a font";
    EXPECT_THROW(fishing::build_font_templates(dir.path()), std::runtime_error);
    EXPECT_THROW(fishing::build_round_templates(dir.path()), std::runtime_error);
    std::filesystem::remove(dir.path() / "calibri.ttf");
    std::ofstream(dir.path() / "calibri.ttf");  // zero bytes
    EXPECT_THROW(fishing::build_font_templates(dir.path()), std::runtime_error);
}

TEST(FontFolder, NamesAndStandIns) {
    TempDir dir;
    EXPECT_FALSE(platform::find_font(dir.path(), "arial.ttf"));
    ftest::link_fonts(dir.path(), {"arial.ttf"});
    EXPECT_EQ(platform::find_font(dir.path(), "arial.ttf"), dir.path() / "arial.ttf");
    // The default folder resolves every name through its stand-in.
    for (auto n : fishing::LETTER_FONTS) EXPECT_TRUE(platform::find_font("/usr/share", n)) << n;
    EXPECT_FALSE(platform::font_stand_in("comic.ttf"));
}

}  // namespace
