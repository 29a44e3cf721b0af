#pragma once
// The swap script of the Windows program: a batch file that the command shell
// runs after the program has quit. It waits two seconds, copies the staged
// files over the program folder, deletes the files the new version drops,
// removes the temporary update folder, starts the program again and deletes
// itself. When the copy fails it deletes nothing, keeps the temporary update
// folder and hands the started program a note for its log (SWAP_NOTES_VAR).
// Its text is built here, the same on every system, so that its checks run in
// every build's tests; updater/swap_win32.cpp writes and starts it.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace updater::detail {

// The fixed name of the script, directly in the system's temporary folder.
inline constexpr const char* SWAP_SCRIPT_NAME = "quorvane_apply_update.bat";

// The paths the script names, as full Windows paths in UTF-8.
struct SwapScriptPaths {
    std::string staging;     // the filled staging folder
    std::string app_dir;     // the program folder
    std::string tmp;         // the temporary update folder, which holds staging
    std::string executable;  // the program started after the swap
    // Accepted deletion entries (as _safe_rel gives them), program-relative,
    // in the order of the manifest.
    std::vector<std::string> deletions;
};

// The script's text: UTF-8 without a byte-order mark, every line ended by
// CR LF. The second line switches the console to UTF-8, so that a folder
// named in Thai reaches xcopy as it is written. Fails with the user's message
// when a path holds a character that the command shell would read as part of
// a command (shell_special_char) or a line break: such a path would copy to
// the wrong place or run something else.
core::Result<std::string> swap_script_text(const SwapScriptPaths& paths);

// None when path can stand between double quotes in the script; otherwise
// the refusal with the user's message.
core::Result<void> check_script_path(const std::string& path);

// The message of a refused path; the path follows.
inline constexpr const char* UNSAFE_SCRIPT_PATH = "ติดตั้งอัปเดตไม่ได้: พาธมีอักขระพิเศษ (% ^ & | < > \" !) ยกเลิก: ";

// Removes from the staging folder every file and folder that holds the user's
// data (is_user_data), so that the copy over the program folder never replaces
// settings, templates or statistics with the update's. Gives the removed
// entries, program-relative with "/" separators, sorted.
core::Result<std::vector<std::string>> drop_user_data(const std::filesystem::path& staging);

}  // namespace updater::detail
