// The process-wide side: start-up with its purges, the shared store's
// operations and the batch reader on the shared store and engine. Runs in its
// own process, with the program folder pointed at a fresh temporary folder
// before anything asks for it.

#include <cstdlib>
#include <fstream>
#include <thread>

#include "helpers.h"
#include "recognition/npz.h"
#include "recognition/recognition.h"
#include "core/files.h"
#include "portable.h"

namespace {

using namespace recognition;
namespace fs = std::filesystem;

struct Home {
    Home() {
        path = test_support::make_temp_dir("tarnwick-home-");
        test_support::set_env("TARNWICK_HOME", core::path_to_utf8(path));
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

const fs::path& home() {
    static const Home h;
    return h.path;
}
const bool home_ready = !home().empty();

TEST(Init, LoadsPurgesAndSavesOnce) {
    ASSERT_TRUE(home_ready);
    // A store file with a cross-letter collision (A and K) and an outlier in M.
    const GlyphTemplate q = rtest::random_template(1);
    TemplateMap m;
    m.set("K", {q});
    m.set("A", {rtest::with_score(q, 0.95, 2)});
    const GlyphTemplate g = rtest::random_template(3);
    m.set("M", {g, rtest::with_score(g, 0.9, 4), rtest::random_template(5)});
    std::ofstream(home() / "glyph_templates.npz", std::ios::binary) << detail::write_npz(m).value();

    init_recognition();
    EXPECT_EQ(learned_summary(), (std::vector<std::pair<Letter, int>>{{"M", 2}}));
    TemplateStore disk(home());
    disk.load();
    EXPECT_EQ(disk.template_count(), 2u);
    init_recognition();  // only once per process
    EXPECT_EQ(template_store().template_count(), 2u);

    // The shared store's operations reach the files of the program folder.
    ASSERT_TRUE(snapshot_templates());
    EXPECT_TRUE(fs::exists(home() / "glyph_templates.bak.npz"));
    clear_templates();
    EXPECT_TRUE(learned_summary().empty());
    EXPECT_FALSE(fs::exists(home() / "glyph_templates.npz"));
    ASSERT_TRUE(undo_last_teach());
    EXPECT_EQ(learned_summary(), (std::vector<std::pair<Letter, int>>{{"M", 2}}));
    EXPECT_TRUE(render_glyph("M", 1, 72));
}

TEST(Init, BatchReaderUsesTheSharedEngineAndStore) {
    auto fake = std::make_shared<rtest::FakeEngine>();
    set_ocr_engine(fake);
    const auto row = rtest::draw_row("WZ");
    const auto v0 = detail::_prep_variants(row.gray, row.boxes[0]);
    const auto v1 = detail::_prep_variants(row.gray, row.boxes[1]);
    fake->answer(v0[0], 10, "W", "97");
    fake->answer(v1[0], 10, "Z", "88");
    EXPECT_EQ(detail::_ocr_all(row.gray, row.boxes), (std::vector<std::optional<Letter>>{"W", "Z"}));
    EXPECT_EQ(detail::_ocr_char_conf(v0[0], 10).letter, Letter("W"));
    TemplateStore disk(home());
    disk.load();
    EXPECT_NE(disk.templates().find("W"), nullptr);
    EXPECT_NE(disk.templates().find("Z"), nullptr);
    set_ocr_engine(nullptr);
}

// Readers, learners and savers on several threads at once: the store's lock
// keeps every file whole and every read consistent.
TEST(Init, StoreIsSafeToShareBetweenThreads) {
    rtest::TempDir dir;
    TemplateStore store(dir.path());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < 60; ++i) {
                const GlyphTemplate g = rtest::random_template(1000 * t + i);
                store.learn(g, Letter(1, static_cast<char>('A' + (t * 7 + i) % 26)));
                (void)store.match(g);
                (void)store.learned_summary();
                if (i % 10 == 0) store.save();
                if (i % 25 == 0) (void)store.snapshot();
            }
        });
    for (auto& th : threads) th.join();
    store.save();
    EXPECT_FALSE(store.dirty());
    TemplateStore disk(dir.path());
    disk.load();
    EXPECT_EQ(disk.template_count(), store.template_count());
    EXPECT_FALSE(fs::exists(rtest::with_suffix(store.template_path(), ".broken")));
}

}  // namespace
