// The template store: file format, save/load order, backup and undo, damaged
// files, summary and rendering.

#include <fstream>
#include <limits>

#include "core/files.h"
#include "core/notice.h"
#include "helpers.h"
#include "recognition/npz.h"

namespace {

using namespace recognition;
using rtest::random_template;
using rtest::TempDir;
namespace fs = std::filesystem;

TemplateMap map_of(const std::vector<std::pair<std::string, int>>& letters, unsigned seed = 1) {
    TemplateMap m;
    for (const auto& [ch, k] : letters) {
        std::vector<GlyphTemplate> seq;
        for (int i = 0; i < k; ++i) seq.push_back(random_template(seed++));
        m.set(ch, seq);
    }
    return m;
}

bool same(const TemplateMap& a, const TemplateMap& b) {
    if (a.size() != b.size()) return false;
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib) {
        if (ia->first != ib->first || ia->second.size() != ib->second.size()) return false;
        for (std::size_t i = 0; i < ia->second.size(); ++i)
            if (cv::norm(ia->second[i], ib->second[i], cv::NORM_INF) != 0.0) return false;
    }
    return true;
}

void write_bytes(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

std::string read_bytes(const fs::path& p) { return core::read_file(p).value(); }

TEST(Npy, HeaderIsThePaddedDictionaryOf128Bytes) {
    const std::string b = detail::npy_bytes({random_template(1), random_template(2), random_template(3)});
    ASSERT_EQ(b.size(), 128u + 3 * 9216);
    EXPECT_EQ(b.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    EXPECT_EQ(static_cast<unsigned char>(b[8]) | (static_cast<unsigned char>(b[9]) << 8), 118);
    const std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 48, 48), }";
    EXPECT_EQ(b.substr(10, dict.size()), dict);
    EXPECT_EQ(b[127], '\n');
    EXPECT_EQ(b.find_first_not_of(' ', 10 + dict.size()), 127u);
}

TEST(Store, SaveAndLoadKeepLetterAndTemplateOrder) {
    TempDir dir;
    TemplateStore a(dir.path());
    // T learnt before A: T.npy comes first in the file and T first after a load.
    const TemplateMap m = map_of({{"T", 3}, {"A", 1}, {"E", 16}});
    a.assign(m, true);
    a.save();
    EXPECT_FALSE(a.dirty());
    const std::string z = read_bytes(a.template_path());
    EXPECT_LT(z.find("T.npy"), z.find("A.npy"));
    EXPECT_LT(z.find("A.npy"), z.find("E.npy"));

    TemplateStore b(dir.path());
    b.load();
    EXPECT_TRUE(same(b.templates(), m));  // 16 templates load whole
    EXPECT_FALSE(b.dirty());
}

TEST(Store, CleanSaveTouchesNothingAndEmptyDirtyStoreSavesNoMembers) {
    TempDir dir;
    TemplateStore s(dir.path());
    s.save();
    EXPECT_FALSE(fs::exists(s.template_path()));

    s.assign(TemplateMap{}, true);
    s.save();
    ASSERT_TRUE(fs::exists(s.template_path()));
    EXPECT_EQ(fs::file_size(s.template_path()), 22u);  // only the end record
    TemplateStore t(dir.path());
    t.assign(map_of({{"A", 1}}), false);
    t.load();
    EXPECT_TRUE(t.empty());
}

TEST(Store, EmptySequencesAreLeftOutEverywhere) {
    TempDir dir;
    TemplateStore s(dir.path());
    TemplateMap m = map_of({{"A", 2}});
    m.set("B", {});
    s.assign(m, true);
    EXPECT_EQ(s.learned_summary(), (std::vector<std::pair<Letter, int>>{{"A", 2}}));
    EXPECT_FALSE(s.render_glyph("B"));
    s.save();
    EXPECT_EQ(read_bytes(s.template_path()).find("B.npy"), std::string::npos);
}

TEST(Store, ClearSnapshotAndUndo) {
    TempDir dir;
    TemplateStore s(dir.path());
    EXPECT_FALSE(s.undo_last_teach());  // no backup yet: nothing changes
    const TemplateMap before = map_of({{"K", 2}, {"B", 1}});
    s.assign(before, true);
    s.save();
    ASSERT_TRUE(s.snapshot());
    s.assign(map_of({{"K", 3}, {"Z", 1}}, 50), true);

    // Two undos in a row give the same state as one.
    ASSERT_TRUE(s.undo_last_teach());
    EXPECT_TRUE(same(s.templates(), before));
    EXPECT_FALSE(s.dirty());
    const std::string once = read_bytes(s.template_path());
    ASSERT_TRUE(s.undo_last_teach());
    EXPECT_TRUE(same(s.templates(), before));

    // The clear keeps the backup, so an undo brings the snapshot back.
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.dirty());
    EXPECT_FALSE(fs::exists(s.template_path()));
    EXPECT_TRUE(fs::exists(s.snapshot_path()));
    ASSERT_TRUE(s.undo_last_teach());
    EXPECT_TRUE(same(s.templates(), before));
    TemplateStore reloaded(dir.path());
    reloaded.load();
    EXPECT_TRUE(same(reloaded.templates(), before));
    (void)once;
}

TEST(Store, SnapshotOfEmptyStoreThenUndoEmptiesTheStore) {
    TempDir dir;
    TemplateStore s(dir.path());
    ASSERT_TRUE(s.snapshot());
    s.assign(map_of({{"A", 1}}), true);
    ASSERT_TRUE(s.undo_last_teach());
    EXPECT_TRUE(s.empty());
    ASSERT_TRUE(fs::exists(s.template_path()));
    EXPECT_EQ(fs::file_size(s.template_path()), 22u);
}

TEST(Store, DamagedBackupLeavesStoreAlone) {
    TempDir dir;
    TemplateStore s(dir.path());
    const TemplateMap m = map_of({{"A", 1}});
    s.assign(m, false);
    write_bytes(s.snapshot_path(), "garbage");
    EXPECT_FALSE(s.undo_last_teach());
    EXPECT_TRUE(same(s.templates(), m));
    EXPECT_FALSE(s.dirty());
}

TEST(Store, UnreadableFileGivesEmptyStoreAndIsKeptAside) {
    const TemplateMap good = map_of({{"A", 2}, {"B", 1}});
    const std::string z = detail::write_npz(good).value();
    std::string bad_crc = z;
    bad_crc[200] ^= 0x55;  // inside A's data
    std::string bad_shape = detail::write_npz(map_of({{"A", 1}})).value();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty file", ""},
        {"not a zip", "this is not an archive at all, just text"},
        {"cut short", z.substr(0, z.size() / 2)},
        {"bad crc", bad_crc},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        TemplateStore s(dir.path());
        write_bytes(s.template_path(), bytes);
        s.assign(good, false);
        s.load();
        EXPECT_TRUE(s.empty());
        const fs::path aside = rtest::with_suffix(s.template_path(), ".broken");
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(read_bytes(aside), bytes);
        EXPECT_EQ(read_bytes(s.template_path()), bytes);  // the file itself stays until a save
    }
}

// A damaged file that cannot be copied aside (the copy's place is taken by a
// folder) is never replaced, and the log hears of it once.
TEST(Store, DamagedFileThatCannotBeCopiedAsideIsNeverReplaced) {
    std::vector<std::string> notices;
    core::set_notice_sink([&](const std::string& l) { notices.push_back(l); });
    notices.clear();  // lines of earlier tests, kept until a log took them
    TempDir dir;
    TemplateStore s(dir.path());
    write_bytes(s.template_path(), "26 letters the reader cannot parse today");
    fs::create_directories(rtest::with_suffix(s.template_path(), ".broken") / "x");
    s.load();
    EXPECT_TRUE(s.empty());
    s.assign(map_of({{"A", 1}}), true);
    s.save();
    s.save();
    EXPECT_EQ(read_bytes(s.template_path()), "26 letters the reader cannot parse today");
    EXPECT_TRUE(s.dirty());
    core::set_notice_sink(nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("glyph_templates.npz"), std::string::npos);
}

// Two stores on one folder stand for two processes (a second copy of the
// program, the labeller): neither save drops what the other learnt.
TEST(Store, SavesKeepWhatAnotherProcessLearnt) {
    TempDir dir;
    const TemplateMap start = map_of({{"K", 2}, {"B", 1}});
    {
        TemplateStore first(dir.path());
        first.assign(start, true);
        first.save();
    }
    TemplateStore a(dir.path()), b(dir.path());
    a.load();
    b.load();
    auto learn = [](TemplateStore& s, const std::string& ch, unsigned seed) {
        TemplateMap m = s.templates();
        m.get_or_add(ch).push_back(random_template(seed));
        s.assign(m, true);
    };
    learn(a, "K", 100);
    learn(a, "X", 101);
    a.save();
    learn(b, "Z", 102);
    b.save();
    TemplateStore check(dir.path());
    check.load();
    EXPECT_EQ(check.learned_summary(),
              (std::vector<std::pair<Letter, int>>{{"B", 1}, {"K", 3}, {"X", 1}, {"Z", 1}}));
    EXPECT_EQ(b.template_count(), 6u) << "the saving store holds what it wrote";

    // A purge in one store stays a removal: the other does not bring it back.
    TemplateMap no_b = a.templates();
    no_b.erase("B");
    a.assign(no_b, true);
    a.save();
    learn(b, "Q", 103);
    b.save();
    check.load();
    EXPECT_EQ(check.learned_summary(),
              (std::vector<std::pair<Letter, int>>{{"K", 3}, {"Q", 1}, {"X", 1}, {"Z", 1}}));

    // An undo removes the teaching it undoes but keeps another store's letter.
    ASSERT_TRUE(a.snapshot());
    learn(a, "K", 104);
    a.save();
    learn(b, "M", 105);
    b.save();
    ASSERT_TRUE(a.undo_last_teach());
    check.load();
    EXPECT_EQ(check.learned_summary(),
              (std::vector<std::pair<Letter, int>>{{"K", 3}, {"M", 1}, {"Q", 1}, {"X", 1}, {"Z", 1}}));

    // A clear in one store empties the file; the other's next save adds only
    // what it learnt after.
    a.clear();
    learn(b, "W", 106);
    b.save();
    check.load();
    EXPECT_EQ(check.learned_summary(), (std::vector<std::pair<Letter, int>>{{"W", 1}}));
}

TEST(Store, MembersThatAreNoLetterAndTemplatesThatAreNoNumbersAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::string letter;  // the member's letter; "" = a template of B is poisoned instead
        float value = 0;
    };
    const std::vector<Case> cases = {
        {"lower case", "a"},          {"two letters", "AB"},         {"digit", "1"},
        {"not ASCII", "\xc3\x89"},    {"a path", "../A"},            {"empty name", ""},
        {"NaN in a template", "", nan}, {"infinity in a template", "", inf}, {"minus infinity", "", -inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemplateMap m = map_of({{"A", 1}, {"B", 2}});
        if (c.value != 0) {
            m.find("B")->front().at<float>(7, 9) = c.value;
        } else {
            m.set(c.letter, {random_template(99)});
        }
        TempDir dir;
        TemplateStore s(dir.path());
        const std::string bytes = detail::write_npz(m).value();
        write_bytes(s.template_path(), bytes);
        s.load();
        // What is sound loads; the file is kept aside so that the next save
        // loses nothing.
        ASSERT_EQ(s.templates().size(), 2u);
        EXPECT_EQ(s.templates().begin()->first, "A");
        EXPECT_EQ(s.templates().find("B")->size(), c.value != 0 ? 1u : 2u);
        EXPECT_EQ(read_bytes(rtest::with_suffix(s.template_path(), ".broken")), bytes);
        for (const auto& [ch, n] : s.learned_summary())
            for (int i = 0; i < n; ++i) EXPECT_TRUE(s.render_glyph(ch, i, 48));
        // A backup holding them restores only what is sound, too.
        write_bytes(s.snapshot_path(), bytes);
        s.assign(TemplateMap{}, false);
        EXPECT_TRUE(s.undo_last_teach());
        EXPECT_EQ(s.templates().size(), 2u);
    }
    // Learning refuses such a template as well.
    TempDir dir;
    TemplateStore s(dir.path());
    GlyphTemplate t = random_template(5);
    t.at<float>(0, 0) = nan;
    s.learn(t, Letter("A"));
    EXPECT_TRUE(s.empty());
}

TEST(Store, MissingFileLeavesStoreAsItWas) {
    TempDir dir;
    TemplateStore s(dir.path());
    s.load();
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(fs::exists(s.template_path()));
}

TEST(Store, SaveFailureKeepsTheStoreDirty) {
    TempDir dir;
    TemplateStore s(dir.path() / "no-such-folder");
    s.assign(map_of({{"A", 1}}), true);
    s.save();
    EXPECT_TRUE(s.dirty());
    EXPECT_FALSE(s.snapshot());
}

TEST(Store, LearnedSummaryIsSortedByLetter) {
    TempDir dir;
    TemplateStore s(dir.path());
    EXPECT_TRUE(s.learned_summary().empty());
    s.assign(map_of({{"T", 2}, {"A", 1}, {"E", 3}}), false);
    EXPECT_EQ(s.learned_summary(), (std::vector<std::pair<Letter, int>>{{"A", 1}, {"E", 3}, {"T", 2}}));
}

TEST(Store, RenderGlyph) {
    TempDir dir;
    TemplateStore s(dir.path());
    GlyphTemplate ramp(48, 48, CV_32FC1);
    for (int i = 0; i < 48 * 48; ++i) ramp.ptr<float>(0)[i] = static_cast<float>(i % 48) - 10.0f;
    TemplateMap m;
    m.set("A", {ramp, GlyphTemplate(48, 48, CV_32FC1, cv::Scalar(0.25))});
    s.assign(m, false);

    EXPECT_FALSE(s.render_glyph("A", 2));
    EXPECT_FALSE(s.render_glyph("Q"));
    const auto flat = s.render_glyph("A", 1, 48);
    ASSERT_TRUE(flat);
    EXPECT_EQ(cv::countNonZero(*flat), 0);

    const auto same_size = s.render_glyph("A", 0, 48);
    ASSERT_TRUE(same_size);
    ASSERT_EQ(same_size->size(), cv::Size(48, 48));
    // Column c holds c / 47 * 255 with the fraction dropped.
    EXPECT_EQ(same_size->at<unsigned char>(5, 0), 0);
    EXPECT_EQ(same_size->at<unsigned char>(5, 1), 5);  // 5.425...
    EXPECT_EQ(same_size->at<unsigned char>(5, 47), 255);

    const auto big = s.render_glyph("A", 0, 72);
    ASSERT_TRUE(big);
    ASSERT_EQ(big->size(), cv::Size(72, 72));
    // Nearest neighbour: destination column x takes source column floor(x * 48 / 72).
    for (int x : {0, 1, 2, 3, 71})
        EXPECT_EQ(big->at<unsigned char>(0, x), same_size->at<unsigned char>(0, x * 48 / 72)) << x;
}

class Numpy : public ::testing::Test {
protected:
    void SetUp() override {
        py_ = rtest::python_with_numpy();
        if (py_.empty()) GTEST_SKIP() << "python3 with numpy is not installed";
    }
    int run(const std::string& script) {
        const fs::path f = dir_.path() / "check.py";
        write_bytes(f, script);
        const std::string cmd = py_ + " '" + f.string() + "'";
        return std::system(cmd.c_str());
    }
    std::string py_;
    TempDir dir_;
};

TEST_F(Numpy, FilesWeWriteLoadInNumpy) {
    TemplateStore s(dir_.path());
    TemplateMap m = map_of({{"T", 2}, {"A", 1}});
    s.assign(m, true);
    s.save();
    // Dump the expected values for numpy to compare against.
    std::string raw;
    for (const auto& [ch, seq] : m)
        for (const auto& t : seq) raw.append(reinterpret_cast<const char*>(t.data), 9216);
    write_bytes(dir_.path() / "expect.raw", raw);
    const std::string script = "import numpy as np, zipfile, sys\n"
                               "p = sys.argv[0].rsplit('/', 1)[0]\n"
                               "z = np.load(p + '/glyph_templates.npz')\n"
                               "assert list(z.files) == ['T', 'A'], z.files\n"
                               "assert z['T'].shape == (2, 48, 48) and z['T'].dtype == np.float32\n"
                               "assert z['A'].shape == (1, 48, 48)\n"
                               "e = np.fromfile(p + '/expect.raw', dtype='<f4').reshape(3, 48, 48)\n"
                               "assert (z['T'] == e[:2]).all() and (z['A'][0] == e[2]).all()\n"
                               "assert zipfile.ZipFile(p + '/glyph_templates.npz').testzip() is None\n";
    EXPECT_EQ(run(script), 0);
}

TEST_F(Numpy, FilesNumpyWritesLoadHere) {
    // numpy.savez adds ZIP64 extra fields to the local headers; a non-ASCII
    // member name exercises the UTF-8 flag, an empty array an absent letter.
    const std::string script =
        "import numpy as np, sys\n"
        "p = sys.argv[0].rsplit('/', 1)[0]\n"
        "a = np.arange(2 * 48 * 48, dtype=np.float32).reshape(2, 48, 48) / 1000\n"
        "b = -np.ones((1, 48, 48), dtype=np.float32)\n"
        "e = np.zeros((0, 48, 48), dtype=np.float32)\n"
        "np.savez(p + '/glyph_templates.npz', Q=a, B=b, Z=e, **{'\\u00c9': b})\n";
    ASSERT_EQ(run(script), 0);
    TemplateStore s(dir_.path());
    s.load();
    const TemplateMap m = s.templates();
    // The member that is no letter A-Z is left out, and the file kept aside.
    EXPECT_TRUE(fs::exists(rtest::with_suffix(s.template_path(), ".broken")));
    ASSERT_EQ(m.size(), 2u);
    auto it = m.begin();
    EXPECT_EQ(it->first, "Q");
    ASSERT_EQ(it->second.size(), 2u);
    EXPECT_FLOAT_EQ(it->second[1].at<float>(0, 1), (2304 + 1) / 1000.0f);
    ++it;
    EXPECT_EQ(it->first, "B");
    EXPECT_FLOAT_EQ(it->second[0].at<float>(47, 47), -1.0f);

    // Written back, a non-ASCII name carries the UTF-8 flag and numpy reads it.
    TemplateMap with_accent = m;
    with_accent.set("\xc3\x89", m.begin()->second);
    s.assign(with_accent, true);
    s.save();
    EXPECT_EQ(run("import numpy as np, sys\n"
                  "p = sys.argv[0].rsplit('/', 1)[0]\n"
                  "z = np.load(p + '/glyph_templates.npz')\n"
                  "assert list(z.files) == ['Q', 'B', '\\u00c9'], z.files\n"),
              0);
}

TEST_F(Numpy, ArraysOfAnotherShapeOrTypeMakeTheFileDamaged) {
    for (const std::string arr : {"np.zeros((2, 32, 32), dtype=np.float32)", "np.zeros((1, 48, 48))",
                                  "np.asfortranarray(np.zeros((2, 48, 48), dtype=np.float32))"}) {
        SCOPED_TRACE(arr);
        ASSERT_EQ(run("import numpy as np, sys\n"
                      "p = sys.argv[0].rsplit('/', 1)[0]\n"
                      "np.savez(p + '/glyph_templates.npz', A=" +
                      arr + ")\n"),
                  0);
        TemplateStore s(dir_.path());
        s.load();
        EXPECT_TRUE(s.empty());
        EXPECT_TRUE(fs::exists(rtest::with_suffix(s.template_path(), ".broken")));
    }
}

}  // namespace
