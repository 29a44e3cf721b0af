// The Windows apply step refuses, before it makes a folder or sends a
// request, an update whose swap script could not name its paths: a program
// folder, a program or a temporary folder holding a character the command
// shell reads as part of a command.

#include <gtest/gtest.h>

#include <vector>

#include "core/files.h"
#include "portable.h"
#include "updater/swap_script.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;

TEST(ApplyWin32, FoldersTheScriptCannotNameAreRefusedBeforeAnythingHappens) {
    const fs::path root = test_support::make_temp_dir("updater_apply_");
    const fs::path temp = root / "temp";
    const fs::path prog = root / core::path_from_utf8("โปรแกรม (x86)");
    fs::create_directories(temp);
    fs::create_directories(prog);
    const fs::path odd_temp = root / "temp 100%";
    fs::create_directories(odd_temp);
    struct Case {
        const char* what;
        fs::path temp_root, program_dir, start_exe;
        std::string named;  // the refused path, as the message ends
    };
    const std::vector<Case> cases = {
        {"program folder", temp, root / "R&D", {}, core::path_to_utf8(root / "R&D")},
        {"program", temp, prog, prog / "go!.exe", core::path_to_utf8(prog / "go!.exe")},
        {"temporary folder", odd_temp, prog, prog / "tarnwick.exe",
         core::path_to_utf8(odd_temp / updater::detail::SWAP_SCRIPT_NAME)},
    };
    // A digest well formed, and a server that would refuse any connection:
    // nothing may get that far.
    const core::Json manifest{{"version", "9"}, {"sha256", std::string(64, 'a')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        updater::ApplyOptions options;
        options.temp_root = c.temp_root;
        options.program_dir = c.program_dir;
        options.start_exe = c.start_exe;
        std::vector<std::string> lines;
        auto done = updater::download_and_apply("https://localhost:1", manifest,
                                                [&](const std::string& l) { lines.push_back(l); }, options);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), updater::detail::UNSAFE_SCRIPT_PATH + c.named);
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(fs::is_empty(c.temp_root)) << "no update folder is made";
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
