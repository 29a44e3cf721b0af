// Teaching and fast reading through the real process-wide template store, in
// a private program folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "detection/detect.h"
#include "fixtures.h"
#include "recognition/glyph.h"
#include "recognition/template_store.h"

namespace {

using namespace detection;

class WithStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tarnwick-detect-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home() = tmpl;
        // Before anything asks for the program folder.
        setenv("TARNWICK_HOME", tmpl, 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(home()); }
    static std::filesystem::path& home() {
        static std::filesystem::path h;
        return h;
    }
};

TEST_F(WithStore, TaughtLettersAreReadBackByTheFastRead) {
    cv::Mat frame = fixtures::glyph_frame();
    auto rect = locate_row_bbox(frame, 150, 90);
    ASSERT_TRUE(rect);
    cv::Mat scoped = crop(frame, *rect);

    // Nothing learnt yet: the fast read gives none everywhere.
    ReadResult before = detect_letters_scoped(scoped, 150, 90, false, true);
    ASSERT_EQ(before.boxes.size(), 6u);
    EXPECT_EQ(before.letters, std::vector<Letter>(6));

    EXPECT_EQ(learn_from_frame(scoped, std::string_view("kdxsma"), 150, 90), 6);
    EXPECT_TRUE(std::filesystem::exists(recognition::template_store().template_path()));
    EXPECT_EQ(recognition::template_store().letter_count(), 6u);

    ReadResult after = detect_letters_scoped(scoped, 150, 90, false, true);
    EXPECT_EQ(after.letters, (std::vector<Letter>{"K", "D", "X", "S", "M", "A"}));
}

}  // namespace

namespace {

TEST(TemplateDot, SameBitsAsTheStoreScore) {
    std::mt19937 gen(9);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int size : {2304, 2304, 2304, 31, 33, 95, 0}) {
        std::vector<float> a(static_cast<std::size_t>(size)), b(a.size());
        for (auto& x : a) x = n(gen);
        for (auto& x : b) x = n(gen);
        const double want = recognition::detail::dot(a.data(), b.data(), size);
        EXPECT_EQ(detection::detail::template_dot(a.data(), b.data(), size), want) << size;
        EXPECT_EQ(detection::detail::template_dot_portable(a.data(), b.data(), size), want) << size;
    }
}

}  // namespace
