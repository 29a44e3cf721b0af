#pragma once
// Starting processes that outlive the program: the reload of the program and
// the update helper.
//
// The child is started from an argument vector, never through a shell, so no
// argument is ever parsed as a command. It runs in a session of its own, with
// standard input, output and error on /dev/null and none of the program's
// other file descriptors; nothing waits for it (it is reaped in the background
// so it never lingers as a zombie). No callbacks; any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform {

// Starts argv[0] with the arguments argv[1..]. argv[0] is an executable path;
// a name without a slash is looked up on PATH, and a relative path is taken
// from the child's folder. With working_dir empty the child starts in the
// current folder. Gives the child's process id, or an
// error when the program cannot be started (missing, not executable, bad
// folder): failures are reported, not found out later.
core::Result<int> spawn_detached(const std::vector<std::string>& argv,
                                 const std::filesystem::path& working_dir = {});

// The command line of a fresh copy of this program: the full path of the
// running executable followed by the arguments this process was started with.
core::Result<std::vector<std::string>> own_command_line();

// Starts a fresh copy of this program in the current folder.
core::Result<int> start_fresh_copy();

// Windows only, for the update's swap script: runs the batch file with the
// command shell ("cmd" with "/c" and the script's path) and does not wait for
// it. The shell outlives the program, in a process group of its own, with no
// handles inherited and with a console of its own that has no window
// (CREATE_NO_WINDOW rather than no console at all): "chcp" switches only a
// console the shell has, and "timeout" ends at once without one, so a shell
// without a console would neither read the script's UTF-8 paths nor wait for
// the program to quit. The path is quoted as cmd reads it (cmd /c ""<script>""),
// so that it stays whole whatever folder names it holds (blanks, parentheses,
// Thai letters). Gives the shell's process id, or an error when it cannot be
// started.
core::Result<int> start_detached_script(const std::filesystem::path& script);

}  // namespace platform
