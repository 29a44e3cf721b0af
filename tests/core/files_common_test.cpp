// The file module's behaviour that is the same on every system.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/files.h"
#include "core/json.h"
#include "core/sha256.h"

namespace fs = std::filesystem;

namespace {

class FilesDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("tw-core-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    fs::path dir;
};

TEST_F(FilesDir, AtomicWriteReplacesWhole) {
    fs::path f = dir / "data.json";
    ASSERT_TRUE(core::atomic_write(f, "first").ok());
    ASSERT_TRUE(core::atomic_write(f, "second, longer").ok());
    EXPECT_EQ(core::read_file(f).value(), "second, longer");
    EXPECT_EQ(entries(), 1u);  // no stray temporary
}

TEST_F(FilesDir, FailedRenameLeavesOldFileAndNoTemporary) {
    // A folder where the file should be: the rename fails after the data is
    // written, which must not leave the temporary behind.
    fs::path f = dir / "target";
    fs::create_directory(f);
    fs::create_directory(f / "keep");
    EXPECT_FALSE(core::atomic_write(f, "x").ok());
    EXPECT_TRUE(fs::is_directory(f / "keep"));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesDir, CopyAside) {
    fs::path f = dir / "settings.json";
    ASSERT_TRUE(core::atomic_write(f, "broken{").ok());
    ASSERT_TRUE(core::copy_aside(f, ".broken").ok());
    EXPECT_EQ(core::read_file(dir / "settings.json.broken").value(), "broken{");
    EXPECT_FALSE(core::copy_aside(dir / "missing", ".broken").ok());
    EXPECT_FALSE(core::read_file(dir / "missing").ok());
}

TEST_F(FilesDir, Sha256OfFiles) {
    // The standard vectors, and a file of several read blocks.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [data, hex] : cases) {
        std::ofstream(dir / "f", std::ios::binary) << data;
        EXPECT_EQ(core::sha256_file(dir / "f").value(), hex) << data.size();
    }
    EXPECT_FALSE(core::sha256_file(dir / "missing").ok());
}

TEST(Json, DeepNestingRefusedBeforeParsing) {
    for (const char* open_close : {"[]", "{}"}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i) deep += open_close[0] == '[' ? "[" : "{\"a\":";
        deep += "1";
        deep.append(100000, open_close[1]);
        auto r = core::parse_json(deep);
        EXPECT_FALSE(r.ok());
    }
    std::string ok;
    for (int i = 0; i < core::MAX_JSON_DEPTH; ++i) ok += "[";
    ok.append(static_cast<std::size_t>(core::MAX_JSON_DEPTH), ']');
    EXPECT_TRUE(core::parse_json(ok).ok());
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(core::parse_json("{\"k\": \"" + std::string(1000, '[') + "\\\"\"}").ok());
}

TEST(BaseDir, FollowsEnvironment) {
    // TARNWICK_HOME is read once; the test binary runs without it, so the
    // folder is the executable's.
    if (std::getenv("TARNWICK_HOME")) GTEST_SKIP();
    EXPECT_EQ(core::base_dir(), core::executable_path().parent_path());
}

}  // namespace
