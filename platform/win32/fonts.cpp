#include "platform/fonts.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

std::filesystem::path font_folder() {
    if (const wchar_t* dir = _wgetenv(L"TARNWICK_FONT_DIR"); dir && *dir) return std::filesystem::path(dir);
    wchar_t* fonts = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &fonts)) && fonts) out = fonts;
    CoTaskMemFree(fonts);
    if (!out.empty()) return out;
    // The folder where every Windows keeps them, should the shell not answer.
    wchar_t windir[MAX_PATH] = {0};
    const UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::filesystem::path(windir) / L"Fonts" : std::filesystem::path(L"C:\\Windows\\Fonts");
}

}  // namespace platform
