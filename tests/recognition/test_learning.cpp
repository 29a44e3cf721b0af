// Learning into the store and the two start-up purges.

#include "helpers.h"

namespace {

using namespace recognition;
using rtest::random_template;
using rtest::TempDir;
using rtest::with_score;
namespace fs = std::filesystem;

struct LearnCase {
    const char* what;
    std::string existing;  // letter of one template already in the store
    double score;          // its score against the new template
    std::string ch;        // letter learnt
    bool admitted;
};

TEST(Learn, RefusalAndDuplicateThresholds) {
    const GlyphTemplate q = random_template(1);
    const std::vector<LearnCase> cases = {
        {"just under 0.9 against another letter", "A", 0.899, "K", true},
        {"above 0.9 against another letter", "A", 0.901, "K", false},
        {"look-alike partner is no conflict", "E", 0.99, "F", true},
        {"look-alike in the other order", "I", 0.99, "T", true},
        {"just under 0.97 against its own letter", "K", 0.969, "K", true},
        {"above 0.97 is a duplicate", "K", 0.971, "K", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TemplateStore s(dir.path());
        TemplateMap m;
        m.set(c.existing, {with_score(q, c.score, 2)});
        s.assign(m, false);
        s.learn(q, c.ch);
        const TemplateMap after = s.templates();
        const auto* seq = after.find(c.ch);
        const std::size_t want = (c.ch == c.existing ? 1u : 0u) + (c.admitted ? 1u : 0u);
        EXPECT_EQ(seq ? seq->size() : 0u, want);
        EXPECT_EQ(s.dirty(), c.admitted);
    }
}

TEST(Learn, AbsentInputsChangeNothing) {
    TempDir dir;
    TemplateStore s(dir.path());
    s.learn(std::nullopt, Letter("A"));
    s.learn(random_template(1), std::nullopt);
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.dirty());
}

TEST(Learn, LimitOf15DropsTheOldest) {
    TempDir dir;
    TemplateStore s(dir.path());
    std::vector<GlyphTemplate> learnt;
    for (unsigned i = 0; i < 16; ++i) {
        learnt.push_back(random_template(10 + i));
        s.learn(learnt.back(), Letter("W"));
        EXPECT_EQ(s.templates().find("W")->size(), std::min<std::size_t>(i + 1, 15));
    }
    const auto seq = *s.templates().find("W");
    EXPECT_EQ(cv::norm(seq.front(), learnt[1], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(seq.back(), learnt[15], cv::NORM_INF), 0.0);
    EXPECT_TRUE(s.dirty());
    // The store owns its copy.
    learnt[15].setTo(0);
    EXPECT_NE(cv::norm(s.templates().find("W")->back()), 0.0);
}

TEST(PurgeConflicts, RemovesBothSidesOfEveryCollision) {
    TempDir dir;
    TemplateStore s(dir.path());
    const GlyphTemplate q = random_template(1);
    const GlyphTemplate r = random_template(2);
    TemplateMap m;
    // K's first template collides with A's first and with M's only one; B's
    // template sits exactly at the threshold; I and L are look-alikes.
    m.set("M", {with_score(q, 0.95, 3)});
    m.set("K", {q, r});
    m.set("A", {with_score(q, 0.93, 4), random_template(5)});
    m.set("B", {with_score(r, 0.919, 6)});
    m.set("I", {random_template(7)});
    m.set("L", {with_score(m.find("I")->front(), 0.99, 8)});
    s.assign(m, false);
    EXPECT_EQ(s.purge_conflicts(), 3);  // K[0] once, A[0], M[0]
    const TemplateMap after = s.templates();
    EXPECT_EQ(after.find("M"), nullptr);  // lost its only template
    ASSERT_NE(after.find("K"), nullptr);
    EXPECT_EQ(after.find("K")->size(), 1u);
    EXPECT_EQ(cv::norm(after.find("K")->front(), r, cv::NORM_INF), 0.0);
    EXPECT_EQ(after.find("A")->size(), 1u);
    EXPECT_EQ(after.find("B")->size(), 1u);
    EXPECT_EQ(after.find("I")->size(), 1u);
    EXPECT_EQ(after.find("L")->size(), 1u);
    std::vector<Letter> order;
    for (const auto& e : after) order.push_back(e.first);
    EXPECT_EQ(order, (std::vector<Letter>{"K", "A", "B", "I", "L"}));
    // It saved once and left the store clean.
    EXPECT_FALSE(s.dirty());
    EXPECT_TRUE(fs::exists(s.template_path()));
}

TEST(PurgeConflicts, NothingRemovedMeansNoSave) {
    TempDir dir;
    TemplateStore s(dir.path());
    TemplateMap m;
    m.set("A", {random_template(1)});
    m.set("B", {random_template(2)});
    s.assign(m, false);
    EXPECT_EQ(s.purge_conflicts(), 0);
    EXPECT_FALSE(s.dirty());
    EXPECT_FALSE(fs::exists(s.template_path()));
}

// A letter's templates built so that template i and j score links[i][j].
std::vector<GlyphTemplate> linked(const std::vector<std::vector<double>>& gram, unsigned seed) {
    // Cholesky of the Gram matrix over an orthonormal basis gives vectors with
    // exactly those scores.
    const std::size_t n = gram.size();
    std::vector<std::vector<double>> basis;
    for (std::size_t i = 0; i < n; ++i) basis.push_back(rtest::orthonormal(basis, seed + static_cast<unsigned>(i)));
    std::vector<std::vector<double>> L(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = gram[i][j];
            for (std::size_t k = 0; k < j; ++k) sum -= L[i][k] * L[j][k];
            L[i][j] = i == j ? std::sqrt(sum) : sum / L[j][j];
        }
    std::vector<GlyphTemplate> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> v(48 * 48, 0.0);
        for (std::size_t k = 0; k <= i; ++k)
            for (std::size_t p = 0; p < v.size(); ++p) v[p] += L[i][k] * basis[k][p];
        out.push_back(rtest::from_vec(v));
    }
    return out;
}

struct OutlierCase {
    const char* what;
    std::vector<std::vector<double>> gram;
    std::vector<std::size_t> kept;
};

TEST(PurgeOutliers, KeepsTheFirstLargestGroup) {
    const std::vector<OutlierCase> cases = {
        {"two templates are never touched", {{1, 0}, {0, 1}}, {0, 1}},
        {"three unrelated keep the oldest", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0}},
        {"a chain links templates whose own score is low",
         {{1, 0.8, 0.3}, {0.8, 1, 0.75}, {0.3, 0.75, 1}},
         {0, 1, 2}},
        {"0.7 links, just below does not", {{1, 0.7005, 0}, {0.7005, 1, 0.6995}, {0, 0.6995, 1}}, {0, 1}},
        {"groups {0} {1,2} {3}", {{1, 0, 0, 0}, {0, 1, 0.9, 0}, {0, 0.9, 1, 0}, {0, 0, 0, 1}}, {1, 2}},
        {"tie goes to the group of the oldest",
         {{1, 0, 0, 0.9}, {0, 1, 0.9, 0}, {0, 0.9, 1, 0}, {0.9, 0, 0, 1}},
         {0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TemplateStore s(dir.path());
        const auto seq = linked(c.gram, 40);
        TemplateMap m;
        m.set("A", {random_template(1)});
        m.set("G", seq);
        m.set("Z", {random_template(2)});
        s.assign(m, false);
        const int removed = s.purge_outliers();
        EXPECT_EQ(removed, static_cast<int>(seq.size() - c.kept.size()));
        const TemplateMap after = s.templates();
        const auto& g = *after.find("G");
        ASSERT_EQ(g.size(), c.kept.size());
        for (std::size_t k = 0; k < g.size(); ++k) EXPECT_EQ(cv::norm(g[k], seq[c.kept[k]], cv::NORM_INF), 0.0);
        std::vector<Letter> order;
        for (const auto& e : after) order.push_back(e.first);
        EXPECT_EQ(order, (std::vector<Letter>{"A", "G", "Z"}));
        EXPECT_EQ(fs::exists(s.template_path()), removed > 0);
        EXPECT_FALSE(s.dirty());
    }
}

}  // namespace
