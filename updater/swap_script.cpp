#include "updater/swap_script.h"

#include <algorithm>

#include "core/files.h"
#include "updater/internal.h"
#include "updater/names.h"
#include "updater/swap_helper.h"
#include "updater/updater.h"

namespace updater::detail {

namespace fs = std::filesystem;

namespace {

// A folder without the backslashes at its end, so that "{dir}\" names it once.
std::string folder(std::string path) {
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::string backslashes(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace

core::Result<void> check_script_path(const std::string& path) {
    bool breaks = path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    if (path.empty() || breaks || shell_special_char(path))
        return core::fail(std::string(UNSAFE_SCRIPT_PATH) + printable_path(path));
    return {};
}

core::Result<std::string> swap_script_text(const SwapScriptPaths& paths) {
    const std::string staging = folder(backslashes(paths.staging));
    const std::string app_dir = folder(backslashes(paths.app_dir));
    const std::string tmp = folder(backslashes(paths.tmp));
    const std::string exe = backslashes(paths.executable);
    for (const auto* p : {&staging, &app_dir, &tmp, &exe})
        if (auto ok = check_script_path(*p); !ok)
            return core::fail(ok.error());

    std::vector<std::string> lines = {
        "@echo off",
        "chcp 65001 >nul",
        "timeout /t 2 /nobreak >nul",
        "xcopy \"" + staging + "\\*\" \"" + app_dir + "\\\" /e /y /i >nul",
        // A copy that failed (a file in use, a full disk) is no update: the
        // files the new version drops are not deleted, the staged files stay
        // for another try, and the program that starts says so in its log.
        "if errorlevel 1 goto copy_failed",
    };
    for (const auto& rel : paths.deletions) {
        std::string target = app_dir + "\\" + backslashes(rel);
        if (auto ok = check_script_path(target); !ok)
            return core::fail(ok.error());
        lines.push_back("del /f /q \"" + target + "\" >nul 2>&1");
    }
    lines.push_back("rmdir /s /q \"" + tmp + "\" >nul 2>&1");
    lines.push_back("goto relaunch");
    lines.push_back(":copy_failed");
    lines.push_back(std::string("set \"") + SWAP_NOTES_VAR +
                    "=the new files could not be copied into the program folder (xcopy exit %errorlevel%); "
                    "nothing was deleted and the new files stay in " +
                    staging + "\"");
    lines.push_back(":relaunch");
    lines.push_back("start \"\" \"" + exe + "\"");
    lines.push_back("del \"%~f0\"");

    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

core::Result<std::vector<std::string>> drop_user_data(const fs::path& staging) {
    std::vector<std::string> dropped;
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        std::u8string rel = it->path().lexically_relative(staging).generic_u8string();
        if (!is_user_data(std::string(rel.begin(), rel.end())))
            continue;
        dropped.emplace_back(rel.begin(), rel.end());
        doomed.push_back(it->path());
        // A user's folder goes whole; nothing inside it is looked at.
        if (it->is_directory(ec))
            it.disable_recursion_pending();
    }
    if (ec)
        return core::fail("cannot read " + core::path_to_utf8(staging) + ": " + ec.message());
    for (const auto& p : doomed) {
        fs::remove_all(p, ec);
        if (ec)
            return core::fail("cannot remove " + core::path_to_utf8(p) + ": " + ec.message());
    }
    std::sort(dropped.begin(), dropped.end());
    return dropped;
}

}  // namespace updater::detail
