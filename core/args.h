#pragma once
// The program's command-line arguments as UTF-8 text. On Windows main's argv
// is in the ANSI code page, which cannot hold every name (a path with Thai
// letters): the arguments are taken from the wide command line there.

#include <string>
#include <vector>

namespace core {

// argv[1..argc-1] in UTF-8.
std::vector<std::string> program_args(int argc, char** argv);

}  // namespace core
