#include "core/args.h"

#include <windows.h>
#include <shellapi.h>

#include "core/wide.h"

namespace core {

std::vector<std::string> program_args(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i) out.push_back(from_wide(wide[i]));
    LocalFree(wide);
    return out;
}

}  // namespace core
