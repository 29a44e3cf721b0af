#pragma once
// The program's helper mode that swaps a staged update into the program folder.
//
// download_and_apply() starts the program itself as
//
//   <exe> --apply-update <update-folder> <program-folder> <pid> <start-exe> [<delete>...]
//
// where <update-folder> is the temporary folder that holds "staging", <pid> the
// process whose end the helper waits for (the program that asked for the
// update), <start-exe> the program started once the swap is done, and each
// <delete> a program-relative file that the new version no longer has. The
// helper waits for <pid> to end, replaces every staged file by rename (except
// the user's data files and folders, which an update never touches), deletes
// the listed files, removes the update folder and starts <start-exe>. When
// anything fails it puts the old files back, keeps the update folder with its
// report (swap.log, its standard error) and starts the old program again.
//
// Wiring in main(), before anything else runs (no display, no settings):
//
//   if (updater::is_swap_helper_call(argc, argv)) return updater::run_swap_helper(argc, argv);

#include <string>
#include <vector>

namespace updater {

inline constexpr const char* SWAP_HELPER_FLAG = "--apply-update";

// How long the helper waits for the old program to end before it gives up
// without touching anything.
inline constexpr double SWAP_WAIT_SECS = 120.0;

// After a swap that worked, the deletions it refused (the lines of its report
// that say so, which goes with the update folder) reach the new program in
// this environment variable, one per line; take_swap_notes() reads them once.
inline constexpr const char* SWAP_NOTES_VAR = "TARNWICK_UPDATE_NOTES";
std::vector<std::string> take_swap_notes();

// Exit codes of the helper mode.
inline constexpr int SWAP_OK = 0;
inline constexpr int SWAP_FAILED = 1;        // rolled back; the old program was started again
inline constexpr int SWAP_REFUSED = 2;       // bad arguments, packaged edition, or the wait ran out
inline constexpr int SWAP_START_FAILED = 3;  // swapped, but the new version did not start

// True when argv asks for the helper mode.
bool is_swap_helper_call(int argc, char** argv);

// Runs the helper mode and returns the process exit code. Never throws.
int run_swap_helper(int argc, char** argv);

}  // namespace updater
