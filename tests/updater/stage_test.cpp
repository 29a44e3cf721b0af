// The staging of an update archive and the files it writes, on every system
// (under Wine for Windows): an archive unpacks whole into a folder named in
// Thai, every unsafe one unpacks nothing, and a new file is never opened
// through what is already at its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/files.h"
#include "portable.h"
#include "updater/internal.h"
#include "updater/stage_os.h"
#include "updater/updater.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
namespace msg = updater::msg;
using testsupport::ZipMember;

fs::path u8path(const std::string& s) { return core::path_from_utf8(s); }

class Stage : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::make_temp_dir("updater_stage_") / u8path("ผู้ใช้ ทดสอบ (x86)");
        staging = root / "staging";
        fs::create_directories(staging);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }

    core::Result<void> stage(const std::vector<ZipMember>& members, const updater::detail::StageLimits& limits = {}) {
        const fs::path zip = root / "update.zip";
        testsupport::write_bytes(zip, testsupport::make_zip(members));
        auto r = updater::detail::stage_archive(zip, staging, limits);
        fs::remove(zip);
        return r;
    }

    // Everything under the test folder, relative, "/" separators.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            std::u8string rel = e.path().lexically_relative(root).generic_u8string();
            out.emplace_back(rel.begin(), rel.end());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root, staging;
};

TEST_F(Stage, AnArchiveUnpacksWholeIntoAThaiFolder) {
    auto r = stage({
        {"tarnwick.exe", "program", 0100755},
        {"lib/", "", 040755},
        {"lib/ภาษา/ข้อความ.txt", "ใหม่"},
        {"tesseract/tessdata/eng.traineddata", std::string(300000, 'e')},
        {"empty/", "", 040755},
        {"readme.txt", "no unix mode", 0},
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testsupport::read_bytes(staging / "tarnwick.exe"), "program");
    EXPECT_EQ(testsupport::read_bytes(staging / u8path("lib/ภาษา/ข้อความ.txt")), "ใหม่");
    EXPECT_EQ(testsupport::read_bytes(staging / "tesseract/tessdata/eng.traineddata").size(), 300000u);
    EXPECT_EQ(testsupport::read_bytes(staging / "readme.txt"), "no unix mode");
    EXPECT_TRUE(fs::is_directory(staging / "empty"));
}

TEST_F(Stage, UnsafeArchivesUnpackNothing) {
    std::vector<ZipMember> many(5, ZipMember{"", "x"});
    for (int i = 0; i < 5; ++i) many[static_cast<std::size_t>(i)].name = "f" + std::to_string(i);
    updater::detail::StageLimits few;
    few.max_members = 3;
    updater::detail::StageLimits small;
    small.max_unpacked_bytes = 1 << 20;
    struct Case {
        const char* what;
        std::vector<ZipMember> members;
        updater::detail::StageLimits limits;
        const char* error;
    };
    // Each archive starts with a good member, which must not be unpacked
    // either.
    const ZipMember ok{"ok.txt", "x"};
    const std::vector<Case> cases = {
        {"climbs out", {ok, {"../evil.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"climbs into a sibling", {ok, {"a/../../staging2/evil.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"absolute", {ok, {"/evil.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"drive", {ok, {"C:/evil.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"drive-relative", {ok, {"C:evil.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"share", {ok, {"//server/share/evil.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"backslash", {ok, {"lib\\..\\..\\evil.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"device", {ok, {"lib/CON.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"device folder", {ok, {"nul/x.txt", "x"}}, {}, msg::UNSAFE_PATH},
        {"stream", {ok, {"ok.txt:hidden", "x"}}, {}, msg::UNSAFE_PATH},
        {"trailing dot", {ok, {"lib./x.dll", "x"}}, {}, msg::UNSAFE_PATH},
        {"trailing blank", {ok, {"lib /x.dll", "x"}}, {}, msg::UNSAFE_PATH},
        {"case twins", {ok, {"Lib/X.dll", "1"}, {"lib/x.DLL", "2"}}, {}, msg::UNSAFE_PATH},
        {"link", {ok, {"lnk", "C:/Windows", 0120777}}, {}, msg::UNSAFE_PATH},
        {"too many members", many, few, msg::TOO_LARGE},
        {"unpacks too large", {ok, {"zeros", std::string(2 << 20, '\0')}}, small, msg::TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = stage(c.members, c.limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(fs::is_empty(staging));
        EXPECT_EQ(tree(), std::vector<std::string>{"staging"});
    }
    testsupport::write_bytes(root / "update.zip", "<html>not an archive</html>");
    auto r = updater::detail::stage_archive(root / "update.zip", staging, {});
    EXPECT_EQ(r.error(), msg::NOT_A_ZIP);
}

TEST_F(Stage, NewFilesAreNeverOpenedThroughWhatIsAtTheirName) {
    using updater::detail::NewFile;
    const fs::path target = root / u8path("เป้าหมาย.txt");
    testsupport::write_bytes(target, "theirs");
    // A file, and a link to one where the system makes links, are in the way.
    auto over_file = NewFile::create(target, 0644);
    ASSERT_FALSE(over_file);
    EXPECT_NE(over_file.error().find("เป้าหมาย.txt"), std::string::npos) << over_file.error();
    if (test_support::make_file_link(target, root / "link.txt")) {
        EXPECT_FALSE(NewFile::create(root / "link.txt", 0644));
    }
    EXPECT_EQ(testsupport::read_bytes(target), "theirs");

    auto made = NewFile::create(root / u8path("ใหม่.bin"), 0600);
    ASSERT_TRUE(made) << made.error();
    const std::string data(200000, 'd');
    ASSERT_TRUE(made.value().write(data.data(), data.size()));
    ASSERT_TRUE(made.value().finish(true));
    EXPECT_EQ(testsupport::read_bytes(root / u8path("ใหม่.bin")), data);

    auto a = core::make_unique_folder(root, "quorvane_upd_");
    auto b = core::make_unique_folder(root, "quorvane_upd_");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.value(), b.value());
    for (const auto& p : {a.value(), b.value()}) {
        EXPECT_TRUE(fs::is_directory(p));
        EXPECT_EQ(p.parent_path(), root);
        EXPECT_TRUE(core::path_to_utf8(p.filename()).starts_with("quorvane_upd_"));
    }
    EXPECT_FALSE(core::make_unique_folder(root / "missing", "quorvane_upd_"));
}

}  // namespace
