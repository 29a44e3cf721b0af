// A stand-in for the system's "timeout" command, which Wine does not have:
// "timeout /t N [/nobreak]" waits N seconds. Only the Wine test of the update
// puts it on the path, so the swap script's wait happens there as it does on
// Windows.

#include <windows.h>

#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (_wcsicmp(argv[i], L"/t") == 0) {
            Sleep(static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10)) * 1000);
            return 0;
        }
    return 1;
}
