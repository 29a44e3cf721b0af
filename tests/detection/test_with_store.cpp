// Teaching and fast reading through the real process-wide template store, in
// a private program folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "detection/detect.h"
#include "fixtures.h"
#include "recognition/matching.h"
#include "recognition/template_store.h"
#include "core/files.h"
#include "portable.h"

namespace {

using namespace detection;

class WithStore : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home() = test_support::make_temp_dir("tarnwick-detect-");
        // Before anything asks for the program folder.
        test_support::set_env("TARNWICK_HOME", core::path_to_utf8(home()));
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

TEST(StoreRecogniser, BatchMatchEqualsTheStoreMatch) {
    std::mt19937 gen(9);
    std::normal_distribution<float> n(0.0f, 1.0f);
    auto random_template = [&] {
        cv::Mat t(48, 48, CV_32F);
        for (int k = 0; k < 48 * 48; ++k) t.at<float>(k / 48, k % 48) = n(gen);
        t -= cv::mean(t)[0];
        t /= cv::norm(t);
        return t;
    };
    recognition::TemplateMap saved = recognition::template_store().templates();
    recognition::TemplateMap map;
    for (const char* ch : {"T", "I", "L", "Q"}) {
        std::vector<recognition::GlyphTemplate> seq;
        for (int i = 0; i < 5; ++i) seq.push_back(random_template());
        map.set(ch, seq);
    }
    // A glyph equal to a stored one, and one tied between two letters.
    std::vector<cv::Mat> norms = {map.find("L")->at(2), random_template(), random_template()};
    map.find("Q")->push_back(map.find("I")->at(0));
    norms.push_back(map.find("I")->at(0));
    recognition::template_store().assign(map, false);

    std::vector<TemplateMatch> batch = default_recogniser().match_templates(norms);
    ASSERT_EQ(batch.size(), norms.size());
    for (std::size_t i = 0; i < norms.size(); ++i) {
        recognition::TemplateMatch m = recognition::detail::_match_template(norms[i]);
        EXPECT_EQ(batch[i].letter, m.best_ch) << i;
        EXPECT_EQ(batch[i].score, m.best) << i;
    }
    EXPECT_EQ(batch[0].letter, "L");
    EXPECT_EQ(batch[3].letter, "I");  // the tie keeps the letter met first
    recognition::template_store().assign(saved, false);
}

}  // namespace
