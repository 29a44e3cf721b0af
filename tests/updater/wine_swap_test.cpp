// Runs the swap script as the Windows program writes it, with Wine's command
// shell, over a program folder in a temporary folder.

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "updater/swap_script.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Wine's drive Z: is the root of the Linux file system.
std::string wine_path(const fs::path& p) {
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

bool have_wine() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        if (::access((std::string(dir) + "/wine").c_str(), X_OK) == 0)
            return true;
    return false;
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename Pred>
bool wait_until(Pred done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// One case: a fresh folder of its own, and the script for it run as the
// program starts it, with Wine's command shell.
class WineSwapScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_wine())
            GTEST_SKIP() << "wine is not installed";
        ::setenv("WINEPREFIX", WINE_PREFIX_DIR, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        std::string tmpl = (fs::temp_directory_path() / "wine_swap_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        if (!root.empty())
            fs::remove_all(root);
    }

    // The script of an update folder tmp (its staging inside) over the program
    // folder app, written where the program writes it and run.
    void run_script(const fs::path& app, const fs::path& tmp, const std::vector<std::string>& deletions) {
        paths.staging = wine_path(tmp / "staging");
        paths.app_dir = wine_path(app);
        paths.tmp = wine_path(tmp);
        paths.executable = wine_path(app / "tarnwick.bat");
        paths.deletions = deletions;
        auto text = updater::detail::swap_script_text(paths);
        ASSERT_TRUE(text.ok()) << text.error();
        script = root / "Temp" / updater::detail::SWAP_SCRIPT_NAME;
        write(script, text.value());
        ASSERT_EQ(run({"timeout", "120", "wine", "cmd", "/c", wine_path(script)}), 0);
    }

    fs::path root, script;
    updater::detail::SwapScriptPaths paths;
};

TEST_F(WineSwapScript, ReplacesTheProgramFolderAndStartsTheNewVersion) {
    // Blanks and parentheses as in "Program Files (x86)". The folders named in
    // the script are ASCII here: Wine's cmd reads a batch file in the OEM code
    // page whatever chcp says, so Thai letters in the script's own text are
    // beyond what Wine can show.
    const fs::path app = root / "Games (x86)" / "Tarnwick 2";
    const fs::path tmp = root / "Temp" / "quorvane_upd_k3Yz9q";
    const fs::path staging = tmp / "staging";
    write(app / "tarnwick.bat", "@echo off\r\necho old> \"%~dp0started.txt\"\r\n");
    write(app / "old.dll", "old");
    write(app / "lib" / "gone.dll", "old");
    write(app / "settings.json", "{\"mine\": 1}");
    write(app / "kept.txt", "kept");
    write(staging / "tarnwick.bat", "@echo off\r\necho new> \"%~dp0started.txt\"\r\n");
    write(staging / "lib" / "deep" / "new.dll", "new");
    write(staging / "old.dll", "replaced");
    write(staging / "settings.json", "{\"theirs\": 1}");
    // Names inside the archive reach xcopy through the file system, never
    // through the script's text.
    write(staging / fs::path(u8"ข้อมูล") / fs::path(u8"ไฟล์ใหม่.txt"), "ใหม่");

    ASSERT_TRUE(updater::detail::drop_user_data(staging).ok());
    ASSERT_NO_FATAL_FAILURE(run_script(app, tmp, {"lib/gone.dll", "missing.dll"}));
    ASSERT_TRUE(
        wait_until([&] { return read(app / "started.txt").starts_with("new"); }, std::chrono::seconds(60)))
        << "the new version did not start";
    EXPECT_EQ(read(app / "old.dll"), "replaced");
    EXPECT_EQ(read(app / "lib" / "deep" / "new.dll"), "new");
    EXPECT_EQ(read(app / fs::path(u8"ข้อมูล") / fs::path(u8"ไฟล์ใหม่.txt")), "ใหม่");
    EXPECT_EQ(read(app / "settings.json"), "{\"mine\": 1}");
    EXPECT_EQ(read(app / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(app / "lib" / "gone.dll"));
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(script); }, std::chrono::seconds(10)));
}

// A copy that fails half way (here a folder stands where a new file goes) is
// no update: nothing is deleted, the staged files stay, and the program that
// starts again gets the note for its log.
TEST_F(WineSwapScript, AFailedCopyDeletesNothingKeepsTheNewFilesAndSaysSo) {
    const fs::path app = root / "Tarnwick";
    const fs::path tmp = root / "Temp" / "quorvane_upd_f4il3d";
    const fs::path staging = tmp / "staging";
    write(app / "tarnwick.bat", "@echo off\r\necho started %TARNWICK_UPDATE_NOTES%> \"%~dp0started.txt\"\r\n");
    write(app / "lib" / "gone.dll", "old");
    fs::create_directories(app / "in the way.dll");
    write(staging / "in the way.dll", "new");
    write(staging / "lib" / "new.dll", "new");

    ASSERT_NO_FATAL_FAILURE(run_script(app, tmp, {"lib/gone.dll"}));
    ASSERT_TRUE(wait_until([&] { return read(app / "started.txt").ends_with("\n"); }, std::chrono::seconds(60)))
        << "the program did not start again";
    const std::string said = read(app / "started.txt");
    EXPECT_NE(said.find("the new files could not be copied into the program folder (xcopy exit "), std::string::npos)
        << said;
    EXPECT_NE(said.find("the new files stay in " + paths.staging), std::string::npos) << said;
    EXPECT_EQ(read(app / "lib" / "gone.dll"), "old");
    EXPECT_EQ(read(staging / "in the way.dll"), "new");
    EXPECT_TRUE(wait_until([&] { return !fs::exists(script); }, std::chrono::seconds(10)));
}

}  // namespace
