#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/json.h"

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

TEST_F(TempDir, ReadsOnlyRegularFilesWithinTheLimit) {
    fs::path fifo = dir / "settings.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    auto r = core::read_file(fifo);  // would block for a writer if opened plainly
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("not a regular file"), std::string::npos);

    fs::path zero = dir / "ocr_stats.json";
    fs::create_symlink("/dev/zero", zero);
    EXPECT_FALSE(core::read_file(zero).ok());

    fs::path big = dir / "big";
    std::ofstream(big) << std::string(5000, 'x');
    EXPECT_FALSE(core::read_file(big, 4999).ok());
    EXPECT_EQ(core::read_file(big, 5000).value().size(), 5000u);

    // A link to a regular file is read through.
    fs::path link = dir / "linked";
    fs::create_symlink(big, link);
    EXPECT_EQ(core::read_file(link).value().size(), 5000u);
}

TEST_F(TempDir, CopyAsideNeverFollowsALink) {
    fs::path secret = dir / "secret";
    std::ofstream(secret) << "not for the program folder";
    fs::path f = dir / "settings.json";
    fs::create_symlink(secret, f);
    EXPECT_FALSE(core::copy_aside(f, ".broken").ok());
    EXPECT_FALSE(fs::exists(dir / "settings.json.broken"));
    fs::remove(f);

    // A link planted at the destination is replaced, not written through.
    std::ofstream(f) << "broken{";
    fs::create_symlink(secret, dir / "settings.json.broken");
    ASSERT_TRUE(core::copy_aside(f, ".broken").ok());
    EXPECT_FALSE(fs::is_symlink(dir / "settings.json.broken"));
    EXPECT_EQ(core::read_file(dir / "settings.json.broken").value(), "broken{");
    EXPECT_EQ(core::read_file(secret).value(), "not for the program folder");

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(core::copy_aside(dir / "fifo", ".broken").ok());
}

TEST_F(TempDir, ReplaceKeepsPermissionsAndLinks) {
    fs::path f = dir / "settings.json";
    ASSERT_TRUE(core::atomic_write(f, "new").ok());
    EXPECT_EQ(fs::status(f).permissions(), fs::perms(0644));
    fs::permissions(f, fs::perms(0600));
    ASSERT_TRUE(core::atomic_write(f, "private").ok());
    EXPECT_EQ(fs::status(f).permissions(), fs::perms(0600));

    // A linked data file stays linked; the file it leads to gets the data.
    fs::create_directory(dir / "real");
    fs::path target = dir / "real" / "stats.json";
    ASSERT_TRUE(core::atomic_write(target, "old").ok());
    fs::path link = dir / "ocr_stats.json";
    fs::create_symlink("real/stats.json", link);
    ASSERT_TRUE(core::atomic_write(link, "through the link").ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(core::read_file(target).value(), "through the link");

    // A link to a device is no data file to replace.
    fs::path dev = dir / "dev.json";
    fs::create_symlink("/dev/null", dev);
    EXPECT_FALSE(core::atomic_write(dev, "x").ok());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Written or read without following links, a link is never a way out of the
// folder: a write replaces the link itself, a read refuses it, and a link that
// leads nowhere counts as a name in use.
TEST_F(TempDir, LinksNotFollowedAreReplacedOrRefusedNeverWrittenThrough) {
    const fs::path outside = dir / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "system.conf") << "keep me";
    struct Case {
        const char* name;
        fs::path leads_to;
    };
    for (const Case& c : {Case{"to_a_file.png", outside / "system.conf"}, Case{"nowhere.png", outside / "new.png"}}) {
        SCOPED_TRACE(c.name);
        const fs::path link = dir / c.name;
        fs::create_symlink(c.leads_to, link);
        EXPECT_TRUE(core::entry_exists(link).value());
        EXPECT_FALSE(core::read_file(link, core::DATA_FILE_LIMIT, core::Links::not_followed).ok());
        ASSERT_TRUE(core::atomic_write(link, "image", core::Links::not_followed).ok());
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(core::read_file(link, core::DATA_FILE_LIMIT, core::Links::not_followed).value(), "image");
    }
    EXPECT_EQ(core::read_file(outside / "system.conf").value(), "keep me");
    EXPECT_FALSE(fs::exists(outside / "new.png"));
    EXPECT_FALSE(core::entry_exists(dir / "missing").value());
    EXPECT_FALSE(core::entry_exists(dir / "to_a_file.png" / "below").value());

    // A file that may be neither read nor copied stays kept behind a link too.
    const fs::path kept = dir / "kept.txt";
    fs::create_symlink(outside / "system.conf", kept);
    core::never_replace(outside / "system.conf");
    EXPECT_FALSE(core::atomic_write(kept, "x", core::Links::not_followed).ok());
    EXPECT_TRUE(fs::is_symlink(kept));
}

TEST_F(TempDir, StaleTemporaryFilesRemovedLiveOnesKept) {
    std::ofstream(dir / ".settings.json.tmp.a1B2c3") << "cut short";
    std::ofstream(dir / ".glyph_templates.npz.tmp.XyZ123") << "cut short";
    std::ofstream(dir / "settings.json") << "{}";
    std::ofstream(dir / ".hidden") << "not ours";
    // A save still running elsewhere holds a lock on its temporary file.
    std::ofstream(dir / ".ocr_stats.json.tmp.livexx") << "being written";
    int live = open((dir / ".ocr_stats.json.tmp.livexx").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    pid_t child = fork();
    if (child == 0) {
        flock(live, LOCK_EX);  // the child's own open file description
        pause();
        _exit(0);
    }
    close(live);
    for (int i = 0; i < 100; ++i) {  // wait until the child holds the lock
        int probe = open((dir / ".ocr_stats.json.tmp.livexx").c_str(), O_RDONLY);
        bool held = flock(probe, LOCK_EX | LOCK_NB) != 0;
        close(probe);
        if (held) break;
        usleep(10000);
    }
    EXPECT_EQ(core::remove_stale_temp_files(dir), 2);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(fs::exists(dir / ".ocr_stats.json.tmp.livexx"));
    EXPECT_TRUE(fs::exists(dir / "settings.json"));
    EXPECT_TRUE(fs::exists(dir / ".hidden"));
    EXPECT_FALSE(fs::exists(dir / ".settings.json.tmp.a1B2c3"));
}

TEST_F(TempDir, FileLockExcludesOtherProcesses) {
    fs::path f = dir / "ocr_stats.json";
    {
        core::FileLock lock(f);
        ASSERT_TRUE(lock.held());
        pid_t child = fork();
        if (child == 0) {
            int fd = open((dir / "ocr_stats.json.lock").c_str(), O_RDONLY);
            _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "another process took the lock";
    }
    int fd = open((dir / "ocr_stats.json.lock").c_str(), O_RDONLY);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "released with the object";
    close(fd);
}

}  // namespace
