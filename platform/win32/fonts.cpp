#include "platform/fonts.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace platform::detail {

std::filesystem::path::string_type font_setting_value() {
    const wchar_t* value = _wgetenv(L"TARNWICK_FONT_DIR");
    return value ? value : L"";
}

std::filesystem::path::value_type font_list_separator() { return L';'; }

std::filesystem::path system_font_folder() {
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

}  // namespace platform::detail
