// Batch recognition with a scripted engine: template settling, first reads,
// voting, learning and the one save per call.

#include <atomic>

#include "helpers.h"
#include "recognition/batch.h"

namespace {

using namespace recognition;
using detail::_norm_template;
using detail::_prep_variants;
using detail::_tight_glyph;
using detail::ocr_all;
using rtest::FakeEngine;
using rtest::TempDir;
using rtest::with_score;
namespace fs = std::filesystem;

class Batch : public ::testing::Test {
protected:
    Batch() : row_(rtest::draw_row("KEP")), store_(dir_.path()) {
        for (const auto& b : row_.boxes) {
            norms_.push_back(*_norm_template(_tight_glyph(row_.gray, b)));
            variants_.push_back(_prep_variants(row_.gray, b));
        }
    }
    std::vector<std::optional<Letter>> read(int workers = 4) {
        return ocr_all(store_, engine_, row_.gray, row_.boxes, workers);
    }
    // A store whose scores against box i's glyph are as given, one template
    // per letter, plus unrelated letters so no look-alike partner is missing.
    void store_with(std::size_t i, const std::vector<std::pair<std::string, double>>& scores, bool all_partners = true) {
        TemplateMap m;
        unsigned seed = 500;
        for (const auto& [ch, s] : scores) m.set(ch, {with_score(norms_[i], s, seed++)});
        if (all_partners)
            for (const char* ch : {"F", "E", "D", "P", "Q", "O", "G", "C", "R", "B", "J", "H", "L", "T", "I", "V", "U"})
                if (!m.find(ch)) m.set(ch, {rtest::random_template(seed++)});
        store_.assign(m, false);
    }

    TempDir dir_;
    rtest::DrawnRow row_;
    TemplateStore store_;
    FakeEngine engine_;
    std::vector<GlyphTemplate> norms_;
    std::vector<std::vector<cv::Mat>> variants_;
};

TEST_F(Batch, NoBoxesNoEngineNoSave) {
    store_.assign(TemplateMap{}, true);
    EXPECT_TRUE(ocr_all(store_, engine_, row_.gray, {}, 4).empty());
    EXPECT_EQ(engine_.calls(), 0u);
    EXPECT_FALSE(fs::exists(store_.template_path()));
}

TEST_F(Batch, TemplateAcceptanceTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, double>> scores;
        bool all_partners;
        std::optional<Letter> settled;  // none: the box goes to OCR
    };
    const std::vector<Case> cases = {
        {"clear lead", {{"K", 0.97}, {"A", 0.5}}, true, "K"},
        {"lead 0.03 is too small", {{"K", 0.95}, {"A", 0.92}}, true, std::nullopt},
        {"best just above 0.93", {{"K", 0.9301}, {"A", 0.5}}, true, "K"},
        {"best just below 0.93", {{"K", 0.9299}, {"A", 0.5}}, true, std::nullopt},
        {"look-alike runner-up needs 0.1", {{"E", 0.95}, {"F", 0.86}}, true, std::nullopt},
        {"unrelated runner-up needs 0.04", {{"E", 0.95}, {"B", 0.86}}, true, "E"},
        {"partner not learnt", {{"I", 0.99}, {"A", 0.2}}, false, std::nullopt},
        {"partners all learnt", {{"I", 0.99}, {"A", 0.2}}, true, "I"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store_with(0, c.scores, c.all_partners);
        FakeEngine engine;
        const auto r = ocr_all(store_, engine, row_.gray, {row_.boxes[0]}, 2);
        ASSERT_EQ(r.size(), 1u);
        if (c.settled) {
            EXPECT_EQ(r[0], c.settled);
            EXPECT_EQ(engine.calls(), 0u);
        } else {
            EXPECT_EQ(r[0], std::nullopt);  // the engine knows nothing
            // Four reads, then two at smaller sizes of a glyph none named.
            EXPECT_EQ(engine.calls(), 6u);
        }
    }
}

TEST_F(Batch, RowSettledByTemplatesNeverSaves) {
    TemplateMap m;
    for (std::size_t i = 0; i < 3; ++i) m.set(std::string(1, "KEP"[i]), {norms_[i]});
    for (const char* ch : {"F", "D"}) m.set(ch, {rtest::random_template(9)});
    store_.assign(m, true);  // changed, but a templates-only call does not save
    EXPECT_EQ(read(), (std::vector<std::optional<Letter>>{"K", "E", "P"}));
    EXPECT_EQ(engine_.calls(), 0u);
    EXPECT_FALSE(fs::exists(store_.template_path()));
}

TEST_F(Batch, EmptyStoreLearnsConfidentFirstReads) {
    engine_.answer(variants_[0][0], 10, "K", "85");
    engine_.answer(variants_[1][0], 10, "E", "84.9");
    engine_.answer(variants_[2][0], 10, "P", "99");
    const auto r = read();
    EXPECT_EQ(r, (std::vector<std::optional<Letter>>{"K", "E", "P"}));
    // K and P were final at once; E took three voting reads and won at 84.9,
    // which is below the learn threshold.
    EXPECT_EQ(engine_.calls(), 3u + 3u);
    const TemplateMap m = store_.templates();
    std::vector<Letter> order;
    for (const auto& e : m) order.push_back(e.first);
    EXPECT_EQ(order, (std::vector<Letter>{"K", "P"}));
    // The stage-0 template is what is learnt, not the OCR image.
    EXPECT_NEAR(detail::template_score(m.find("K")->front(), norms_[0]), 1.0, 1e-5);
    // One save at the end: the file holds what was learnt and the store is clean.
    EXPECT_FALSE(store_.dirty());
    TemplateStore again(dir_.path());
    again.load();
    EXPECT_EQ(again.template_count(), 2u);
    // A second read of the same row is settled by templates for K only:
    // P's partner D is missing and E was never learnt. An engine that knows
    // nothing reads each of them four times and twice more at smaller sizes.
    FakeEngine second;
    ocr_all(store_, second, row_.gray, row_.boxes, 4);
    EXPECT_EQ(second.calls(), 12u);
}

TEST_F(Batch, AGlyphItsBoxCutsIsReadButNeverLearnt) {
    // Box 1 stands too low for its glyph: the top of the E reaches the side
    // of its padded crop. A confident read of it names it, teaches nothing.
    std::vector<Box> boxes = row_.boxes;
    boxes[1].y += 22;
    const auto v1 = _prep_variants(row_.gray, boxes[1]);
    engine_.answer(variants_[0][0], 10, "K", "95");
    engine_.answer(v1[0], 10, "E", "95");
    EXPECT_EQ(ocr_all(store_, engine_, row_.gray, boxes, 4), (std::vector<std::optional<Letter>>{"K", "E", {}}));
    std::vector<Letter> learnt;
    for (const auto& e : store_.templates()) learnt.push_back(e.first);
    EXPECT_EQ(learnt, std::vector<Letter>{"K"});
}

TEST_F(Batch, VotingTable) {
    struct Case {
        const char* what;
        // (text, conf) of the reads in tally order: (v0, 10), (v0, 8), (v1, 10), (v1, 8),
        // then, when none of them named a letter, v0 at a half and a third of its size
        std::vector<std::pair<std::string, std::string>> reads;
        std::optional<Letter> result;
        bool learnt;
    };
    const std::vector<Case> cases = {
        {"confidence, then votes", {{"L", "60"}, {"I", "70"}, {"L", "70"}, {"", ""}}, "L", false},
        {"full tie: the letter met first", {{"T", "50"}, {"I", "50"}, {"", ""}, {"", ""}}, "T", false},
        {"one confident read beats agreeing weaker ones", {{"E", "60"}, {"F", "70"}, {"E", "65"}, {"E", "50"}}, "F",
         false},
        {"a confident voting winner is learnt", {{"", ""}, {"", ""}, {"K", "90"}, {"K", "40"}}, "K", true},
        {"a weak winner is returned, not learnt", {{"", ""}, {"K", "40"}, {"", ""}, {"", ""}}, "K", false},
        {"winner at 0.0 (read at the smaller sizes too)", {{"K", "-0.5"}, {"", ""}, {"", ""}, {"", ""}}, "K", false},
        {"named only at confidence 0: the smaller sizes decide",
         {{"", ""}, {"T", "0"}, {"", ""}, {"T", "0"}, {"", ""}, {"I", "49"}}, "I", false},
        {"the single-character mode's D gives way to the word mode's P",
         {{"D", "88"}, {"P", "80"}, {"D", "88"}, {"P", "79"}}, "P", false},
        {"a D that a word read names too stays a D", {{"D", "88"}, {"P", "80"}, {"D", "86"}, {"D", "84"}}, "D",
         true},
        {"a confident first D is no final read", {{"D", "90"}, {"", ""}, {"D", "90"}, {"D", "91"}}, "D", true},
        {"a word read's D beats a weaker P as any letter does", {{"P", "70"}, {"D", "80"}, {"", ""}, {"", ""}}, "D",
         false},
        {"nothing read, wide glyph", {{"", ""}, {"", ""}, {"", ""}, {"", ""}}, std::nullopt, false},
        {"named only at a smaller size", {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"O", "88"}}, "O", true},
        {"the smaller sizes vote too", {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"C", "40"}, {"O", "60"}}, "O",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store_.assign(TemplateMap{}, false);
        FakeEngine engine;
        const std::array<std::pair<int, int>, 4> slots = {{{0, 10}, {0, 8}, {1, 10}, {1, 8}}};
        // Reads that name a letter with some confidence; otherwise the
        // smaller sizes are read as well.
        bool named = false;
        for (std::size_t k = 0; k < 4; ++k)
            if (!c.reads[k].first.empty()) {
                if (std::stod(c.reads[k].second) > 0) named = true;
                engine.answer(variants_[0][static_cast<std::size_t>(slots[k].first)], slots[k].second,
                              c.reads[k].first, c.reads[k].second);
            }
        for (std::size_t k = 4; k < c.reads.size(); ++k)
            if (!c.reads[k].first.empty())
                engine.answer(detail::_smaller(variants_[0][0], k == 4 ? 2 : 3), 10, c.reads[k].first,
                              c.reads[k].second);
        const auto r = ocr_all(store_, engine, row_.gray, {row_.boxes[0]}, 3);
        EXPECT_EQ(r[0], c.result);
        EXPECT_EQ(engine.calls(), named ? 4u : 6u);
        EXPECT_EQ(store_.template_count(), c.learnt ? 1u : 0u);
        // The voting reads go in order (v0, 8), (v1, 10), (v1, 8) after the first.
        const auto cfg = engine.configs();
        EXPECT_EQ(cfg[0], detail::ocr_config(10));
    }
}

TEST_F(Batch, ThinGlyphThatNoReadNamedIsAnI) {
    cv::Mat gray(60, 60, CV_8UC1, cv::Scalar(30));
    gray(cv::Rect(28, 10, 4, 40)).setTo(230);
    engine_.fail_always();
    EXPECT_EQ(ocr_all(store_, engine_, gray, {{15, 10, 30, 40}, {300, 10, 30, 40}}, 2),
              (std::vector<std::optional<Letter>>{"I", std::nullopt}));
    // Four reads and two at smaller sizes; the empty box took no read at all.
    EXPECT_EQ(engine_.calls(), 6u);
}

TEST_F(Batch, EmptyImageGivesNoLetters) {
    EXPECT_EQ(ocr_all(store_, engine_, cv::Mat(), row_.boxes, 2), std::vector<std::optional<Letter>>(3));
    EXPECT_EQ(engine_.calls(), 0u);
}

TEST_F(Batch, ResultsKeepBoxOrderWhateverThePoolSize) {
    for (int i = 0; i < 3; ++i) engine_.answer(variants_[static_cast<std::size_t>(i)][0], 10, std::string(1, "KEP"[i]), "40");
    for (int workers : {1, 2, 16}) {
        SCOPED_TRACE(workers);
        store_.assign(TemplateMap{}, false);
        EXPECT_EQ(read(workers), (std::vector<std::optional<Letter>>{"K", "E", "P"}));
    }
}

TEST_F(Batch, DirtyStoreIsSavedAfterAnOcrCall) {
    TemplateMap m;
    m.set("Z", {rtest::random_template(3)});
    store_.assign(m, true);
    engine_.fail_always();
    read();
    EXPECT_TRUE(fs::exists(store_.template_path()));
    EXPECT_FALSE(store_.dirty());
}

}  // namespace

namespace {

// Counts the reads that reach the real engine.
class Counting final : public recognition::OcrEngine {
public:
    explicit Counting(recognition::OcrEngine& inner) : inner_(inner) {}
    core::Result<recognition::OcrData> image_to_data(const cv::Mat& img, const std::string& config) override {
        ++calls;
        return inner_.image_to_data(img, config);
    }
    std::atomic<int> calls{0};

private:
    recognition::OcrEngine& inner_;
};

// The real engine on a drawn row: most letters are read, confident reads are
// learnt, and the next read of the same row needs the engine less.
TEST(RealEngineBatch, LearnsFromConfidentReads) {
    const auto& setup = recognition::discover_tesseract();
    if (!setup.tess) GTEST_SKIP() << "the OCR engine is not installed";
    recognition::TesseractEngine real(setup.tesseract_cmd, setup.tessdata);
    rtest::TempDir dir;
    recognition::TemplateStore store(dir.path());
    const auto row = rtest::draw_row("KAWXM", 64, 1.6, 4);
    Counting first(real);
    const auto r = recognition::detail::ocr_all(store, first, row.gray, row.boxes, 8);
    int right = 0;
    for (std::size_t i = 0; i < r.size(); ++i) right += r[i] == recognition::Letter(1, "KAWXM"[i]);
    EXPECT_GE(right, 4);
    EXPECT_GE(first.calls.load(), 5);
    EXPECT_GT(store.template_count(), 0u);
    EXPECT_FALSE(store.dirty());
    Counting second(real);
    recognition::detail::ocr_all(store, second, row.gray, row.boxes, 8);
    EXPECT_LT(second.calls.load(), first.calls.load());
}

}  // namespace
