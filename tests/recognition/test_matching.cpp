// Matching against the store and the look-alike pairs.

#include <algorithm>

#include "helpers.h"
#include "recognition/matching.h"

namespace {

using namespace recognition;
using rtest::random_template;
using rtest::with_score;

struct MatchCase {
    const char* what;
    std::vector<std::pair<std::string, std::vector<double>>> store;  // letter -> scores of its templates
    std::optional<std::string> best_ch;
    double best;
    double second;
    std::optional<std::string> second_ch;
};

TEST(Match, Table) {
    const GlyphTemplate q = random_template(7);
    const std::vector<MatchCase> cases = {
        {"empty store", {}, std::nullopt, -1.0, -1.0, std::nullopt},
        {"only A", {{"A", {0.8}}}, "A", 0.8, -1.0, std::nullopt},
        {"equal scores keep store order", {{"A", {0.95}}, {"B", {0.95}}}, "A", 0.95, 0.95, "B"},
        {"runner-up replaced", {{"A", {0.90}}, {"B", {0.80}}, {"C", {0.85}}}, "A", 0.90, 0.85, "C"},
        {"best moves to second", {{"A", {0.70}}, {"B", {0.95}}}, "B", 0.95, 0.70, "A"},
        {"own templates never runner-up", {{"A", {0.5, 0.9, 0.8}}, {"B", {0.3}}}, "A", 0.9, 0.3, "B"},
        {"store order decides, not letter order", {{"Z", {0.6}}, {"A", {0.6}}}, "Z", 0.6, 0.6, "A"},
    };
    const unsigned seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rtest::TempDir dir;
        TemplateStore s(dir.path());
        TemplateMap m;
        for (const auto& [ch, scores] : c.store) {
            std::vector<GlyphTemplate> seq;
            for (double sc : scores) {
                // Equal scores need identical templates: the seed follows the score.
                seq.push_back(with_score(q, sc, seed + static_cast<unsigned>(std::lround((sc + 1) * 1e4))));
            }
            m.set(ch, seq);
        }
        s.assign(m, false);
        const TemplateMatch r = s.match(q);
        EXPECT_EQ(r.best_ch, c.best_ch);
        EXPECT_NEAR(r.best, c.best, 1e-5);
        EXPECT_NEAR(r.second, c.second, 1e-5);
        EXPECT_EQ(r.second_ch, c.second_ch);
    }
}

TEST(LookAlike, PairsAndCandidates) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"E", "F"}, {"P", "D"}, {"O", "Q"}, {"C", "G"}, {"B", "R"},
        {"I", "J"}, {"U", "V"}, {"I", "H"}, {"I", "L"}, {"I", "T"}};
    for (const auto& [a, b] : pairs) {
        EXPECT_TRUE(detail::confusable_pair(a, b)) << a << b;
        EXPECT_TRUE(detail::confusable_pair(b, a)) << b << a;
    }
    EXPECT_FALSE(detail::confusable_pair("L", "T"));
    EXPECT_FALSE(detail::confusable_pair("I", "I"));
    EXPECT_FALSE(detail::confusable_pair("e", "F"));

    for (const char* ch : {"I", "T", "D"}) EXPECT_TRUE(is_confusable(ch)) << ch;
    for (const char* ch : {"A", "i", "IT", ""}) EXPECT_FALSE(is_confusable(ch)) << ch;

    EXPECT_EQ(confusable_candidates("A"), std::vector<Letter>{"A"});
    EXPECT_EQ(confusable_candidates("F"), (std::vector<Letter>{"F", "E"}));
    EXPECT_EQ(confusable_candidates("L"), (std::vector<Letter>{"L", "I"}));
    auto i = confusable_candidates("I");
    ASSERT_EQ(i.size(), 5u);
    EXPECT_EQ(i[0], "I");
    std::sort(i.begin() + 1, i.end());
    EXPECT_EQ(i, (std::vector<Letter>{"I", "H", "J", "L", "T"}));
}

TEST(LookAlike, PartnerMissing) {
    rtest::TempDir dir;
    TemplateStore s(dir.path());
    TemplateMap m;
    for (const char* ch : {"J", "H", "L"}) m.set(ch, {random_template(1)});
    s.assign(m, false);
    EXPECT_TRUE(s.confusable_partner_missing("P"));
    EXPECT_TRUE(s.confusable_partner_missing("I"));  // T is still missing
    EXPECT_FALSE(s.confusable_partner_missing("A"));
    m.set("D", {random_template(2)});
    m.set("T", {random_template(3)});
    s.assign(m, false);
    EXPECT_FALSE(s.confusable_partner_missing("P"));
    EXPECT_FALSE(s.confusable_partner_missing("I"));
    EXPECT_TRUE(s.confusable_partner_missing("L"));  // I itself has no entry
}

}  // namespace

namespace {

// Several glyphs scored in one pass give what one glyph at a time gives, bit
// for bit: on random stores of random sizes, with glyph counts that fill the
// blocks of three and leave one or two over, and with stored templates that
// are copies of the glyphs (exact ties).
TEST(MatchMany, BitIdenticalToOneGlyphAtATime) {
    std::mt19937 gen(11);
    for (int trial = 0; trial < 12; ++trial) {
        const int letters = std::uniform_int_distribution<int>(0, 26)(gen);
        const int glyphs = std::uniform_int_distribution<int>(1, 14)(gen);
        std::vector<GlyphTemplate> norms;
        for (int i = 0; i < glyphs; ++i) norms.push_back(random_template(gen()));
        TemplateMap m;
        for (int l = 0; l < letters; ++l) {
            std::vector<GlyphTemplate> seq;
            const int per = std::uniform_int_distribution<int>(0, 15)(gen);
            for (int k = 0; k < per; ++k) {
                const int pick = std::uniform_int_distribution<int>(0, 9)(gen);
                seq.push_back(pick == 0 ? norms[gen() % norms.size()].clone()
                                        : with_score(norms[gen() % norms.size()], 0.5 + 0.05 * pick, gen()));
            }
            m.set(std::string(1, static_cast<char>('A' + l)), seq);
        }
        rtest::TempDir dir;
        TemplateStore store(dir.path());
        store.assign(m, false);
        const auto many = store.match_many(norms);
        ASSERT_EQ(many.size(), norms.size());
        for (std::size_t i = 0; i < norms.size(); ++i) {
            const TemplateMatch one = store.match(norms[i]);
            EXPECT_EQ(many[i].best_ch, one.best_ch) << trial << " " << i;
            EXPECT_EQ(many[i].second_ch, one.second_ch) << trial << " " << i;
            // Exact equality: the same additions in the same order.
            EXPECT_EQ(many[i].best, one.best) << trial << " " << i;
            EXPECT_EQ(many[i].second, one.second) << trial << " " << i;
        }
    }
    rtest::TempDir dir;
    TemplateStore store(dir.path());
    EXPECT_TRUE(store.match_many({}).empty());
}

TEST(MatchMany, DotManyEqualsDotForAnyLength) {
    // Every processor path this machine has, every block size and remainder
    // of each (up to two blocks of twelve and more), against the portable sum.
    std::mt19937 gen(5);
    std::normal_distribution<float> nd;
    const detail::DotPath paths[] = {detail::DotPath::portable, detail::DotPath::avx, detail::DotPath::avx512};
    for (int n : {0, 1, 31, 32, 33, 100, 2304}) {
        std::vector<std::vector<float>> as(27, std::vector<float>(static_cast<std::size_t>(n)));
        std::vector<float> b(static_cast<std::size_t>(n));
        for (auto& a : as)
            for (float& x : a) x = nd(gen);
        for (float& x : b) x = nd(gen);
        std::vector<const float*> ptrs;
        for (const auto& a : as) ptrs.push_back(a.data());
        for (int count = 1; count <= 27; ++count) {
            std::vector<double> out(static_cast<std::size_t>(count));
            detail::dot_many(ptrs.data(), count, b.data(), n, out.data());
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(out[static_cast<std::size_t>(k)], detail::dot(ptrs[static_cast<std::size_t>(k)], b.data(), n))
                    << n << " " << count << " " << k;
            for (const auto path : paths) {
                if (!detail::dot_path_available(path)) continue;
                detail::dot_many(ptrs.data(), count, b.data(), n, out.data(), path);
                for (int k = 0; k < count; ++k)
                    EXPECT_EQ(out[static_cast<std::size_t>(k)],
                              detail::dot_portable(ptrs[static_cast<std::size_t>(k)], b.data(), n))
                        << n << " " << count << " " << k << " path " << static_cast<int>(path);
            }
        }
    }
}

}  // namespace
