#pragma once
// A Windows command line from an argument vector, quoted so that the child's
// own parsing (CommandLineToArgvW, the C runtime's) gives back exactly the
// same arguments. Kept apart for the tests.

#include <string>
#include <vector>

namespace platform::win32 {

std::wstring quote_argument(const std::wstring& arg);
std::wstring command_line(const std::vector<std::string>& argv);

}  // namespace platform::win32
