#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/files.h"
#include "portable.h"
#include "updater/swap_helper.h"
#include "updater/updater.h"
#include "portable.h"

namespace {

using core::Json;
using updater::is_newer;
using updater::detail::_norm;
using updater::detail::_safe_rel;

TEST(IsNewer, ComparesVersionTuples) {
    struct Case {
        Json remote, local;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},
        {"1.2.0", "1.2", true},
        {"1.2", "1.2.0", false},
        {"2.2.36", "2.2.36", false},
        {"2", "1.99", true},
        {"1.2-beta", "1.1", false},
        {"ver2.0", "1.0", false},
        {" 3 . 1 ", "3.0", true},
        {"1..2", "1.0.1", true},
        {"", "0", false},
        {"?", "2.2.36", false},
        {"2.2.36.1", "2.2.36", true},
        {"2.10.0", "2.2.36", true},
        {"+3", "2", true},
        {"-1", "0", false},
        {"0", "-1", true},
        {"-0", "0", false},
        {"007", "7", false},
        // Parts beyond any machine integer still compare exactly.
        {"1.100000000000000000000000000000001", "1.100000000000000000000000000000000", true},
        {"99999999999999999999999", "1.0", true},
        {"-99999999999999999999", "-100000000000000000000", true},
        // Non-text versions by their text form.
        {nullptr, "0.1", false},
        {nullptr, "-1", true},
        {2.5, "2.4", true},
        {1.10, "1.9", false},  // the number reads as 1.1
        {3, "2.9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.remote, c.local), c.newer) << c.remote.dump() << " vs " << c.local.dump();
}

TEST(Norm, TrimsBlanksAndTrailingSlashes) {
    EXPECT_EQ(_norm("  https://h.example/u//  "), "https://h.example/u");
    EXPECT_EQ(_norm("   "), "");
    EXPECT_EQ(_norm("///"), "");
    EXPECT_EQ(_norm("https://H/a/./b"), "https://H/a/./b");
}

TEST(SafeRel, AcceptsPlainRelativeFilesOnly) {
    struct Case {
        Json entry;
        std::optional<std::string> rel;
    };
    const Case cases[] = {
        {"old/lib.so", "old/lib.so"},
        {"/old/lib.so", "old/lib.so"},
        {"\\old\\lib.so", "old/lib.so"},
        {"  a.b..c  ", "a.b..c"},
        {"a//./b", "a/b"},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a\\..\\x", std::nullopt},
        {"c:x", std::nullopt},
        {"a\"b", std::nullopt},
        {"50%", std::nullopt},
        {"a\nb", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {7, std::nullopt},
        // The user's data is never deleted, whatever the case or spelling.
        {"settings.json", std::nullopt},
        {"./Settings.JSON", std::nullopt},
        {"glyph_templates.npz", std::nullopt},
        {"glyph_templates.bak.npz", std::nullopt},
        {"ocr_stats.json", std::nullopt},
        {"sim_state.json", std::nullopt},
        {"latency.txt", std::nullopt},
        {"debug_frame.png", std::nullopt},
        {"fails/x.png", std::nullopt},
        {"letters/review/a.png", std::nullopt},
        {"debug/frame.png", std::nullopt},
        {"lib/settings.json", "lib/settings.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(_safe_rel(c.entry), c.rel) << c.entry.dump();
}

// TARNWICK_HOME moves the data files; an update still replaces the program
// beside its executable.
TEST(BaseDir, IsTheExecutablesFolderWhereverTheDataLive) {
    test_support::set_env("TARNWICK_HOME", "/nonexistent/tarnwick-data");
    ASSERT_EQ(core::base_dir(), std::filesystem::absolute("/nonexistent/tarnwick-data"));
    EXPECT_EQ(updater::detail::_base_dir(), core::executable_path().parent_path());
    test_support::unset_env("TARNWICK_HOME");
}

}  // namespace

namespace {

// The refused deletions of a swap, handed on in the environment, are read once:
// one line each, empty lines dropped, and the variable gone afterwards.
TEST(SwapNotes, ReadOnceLineByLine) {
    test_support::set_env(updater::SWAP_NOTES_VAR, "skipped an unsafe deletion: a\n\nskipped a deletion that is no plain file: lib\n");
    EXPECT_EQ(updater::take_swap_notes(), (std::vector<std::string>{"skipped an unsafe deletion: a",
                                                                   "skipped a deletion that is no plain file: lib"}));
    EXPECT_EQ(std::getenv(updater::SWAP_NOTES_VAR), nullptr);
    EXPECT_TRUE(updater::take_swap_notes().empty());
}

}  // namespace
