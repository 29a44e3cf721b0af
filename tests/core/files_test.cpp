#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <filesystem>

#include "core/files.h"

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tw-core-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    fs::path dir;
};

TEST_F(TempDir, AtomicWriteReplacesWhole) {
    fs::path f = dir / "data.json";
    ASSERT_TRUE(core::atomic_write(f, "first").ok());
    ASSERT_TRUE(core::atomic_write(f, "second, longer").ok());
    EXPECT_EQ(core::read_file(f).value(), "second, longer");
    EXPECT_EQ(entries(), 1u);  // no stray temporary
}

TEST_F(TempDir, FailedWriteLeavesOldFileAndNoTemporary) {
    // A file size limit makes the write fail half-way, as a full disk would;
    // it binds root too, unlike folder permissions.
    fs::path f = dir / "data.json";
    ASSERT_TRUE(core::atomic_write(f, "old content").ok());
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto prev = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = core::atomic_write(f, std::string(8192, 'x'));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, prev);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("data.json"), std::string::npos);
    EXPECT_EQ(core::read_file(f).value(), "old content");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, FailedRenameLeavesOldFileAndNoTemporary) {
    // A folder where the file should be: the rename fails after the data is
    // written, which must not leave the temporary behind.
    fs::path f = dir / "target";
    fs::create_directory(f);
    fs::create_directory(f / "keep");
    EXPECT_FALSE(core::atomic_write(f, "x").ok());
    EXPECT_TRUE(fs::is_directory(f / "keep"));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, CopyAside) {
    fs::path f = dir / "settings.json";
    ASSERT_TRUE(core::atomic_write(f, "broken{").ok());
    ASSERT_TRUE(core::copy_aside(f, ".broken").ok());
    EXPECT_EQ(core::read_file(dir / "settings.json.broken").value(), "broken{");
    EXPECT_FALSE(core::copy_aside(dir / "missing", ".broken").ok());
    EXPECT_FALSE(core::read_file(dir / "missing").ok());
}

TEST(BaseDir, FollowsEnvironment) {
    // TARNWICK_HOME is read once; the test binary runs without it, so the
    // folder is the executable's.
    if (std::getenv("TARNWICK_HOME")) GTEST_SKIP();
    EXPECT_EQ(core::base_dir(), core::executable_path().parent_path());
}

}  // namespace
