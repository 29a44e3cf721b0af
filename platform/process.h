#pragma once
// Starting processes: those that outlive the program (the reload of the
// program and the update helper), and programs run to their end within a
// time limit (the OCR engine).
//
// A child is started from an argument vector, never through a shell, so no
// argument is ever parsed as a command. A detached child runs in a session of
// its own (on Windows: a process group of its own, without a console), with
// standard input, output and error on the null device and none of the
// program's other files; nothing waits for it (on Linux it is reaped in the
// background so it never lingers as a zombie). No callbacks; any thread.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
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

// A program to run to its end: argv as for spawn_detached (argv[0] a path or
// a name looked up on PATH), variables set in its environment on top of this
// program's, and the time it may take.
struct BoundedRun {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    std::chrono::milliseconds limit{10000};
    std::filesystem::path working_dir;  // the child's current folder; empty: this process's
};

struct RunOutcome {
    bool timed_out = false;  // ended by the limit
    int exit_code = -1;      // the program's exit status when it ended by itself
};

// Runs the program with standard input, output and error on the null device
// and no window, and waits for it. At the limit it is ended together with
// every process it started; processes it leaves behind when it ends by
// itself are ended too, so no run leaves anything running. An error when it
// cannot be started.
core::Result<RunOutcome> run_bounded(const BoundedRun& run);

// Ends every bounded run of this process that is still going, with all it
// started; those runs then report that they were ended (timed_out). For the
// last step of a program that ends while runs are under way: a run started
// after it is ended at once too. Any thread; on Linux safe in a signal handler.
void end_bounded_runs() noexcept;

// Whether the process of that id is known to have ended (false while it runs
// or when that cannot be told).
bool process_gone(long pid);

// Windows only, for the update's swap script: runs the batch file with the
// command shell ("cmd" with "/c" and the script's path) and does not wait for
// it. The shell outlives the program, in a process group of its own, with no
// handles inherited and with a console of its own that has no window
// (CREATE_NO_WINDOW rather than no console at all): "chcp" switches only a
// console the shell has, and "timeout" ends at once without one, so a shell
// without a console would neither read the script's UTF-8 paths nor wait for
// the program to quit. The path is quoted as cmd reads it (cmd /c ""<script>""),
// so that it stays whole whatever folder names it holds (blanks, parentheses,
// Thai letters). The shell is the system's own cmd.exe (never one found in
// the current folder or on PATH), started in the script's folder. Gives the
// shell's process id, or an error when it cannot be started, when the script
// is no full path to an existing file, or when its path holds a quote, a
// percent sign or a control character (cmd would end or expand it there).
core::Result<int> start_detached_script(const std::filesystem::path& script);

}  // namespace platform
