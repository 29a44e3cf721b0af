#pragma once
// UTF-8 inside the program, UTF-16 at the border of the Windows API. Only
// the Windows halves of modules use these (the *_win32.cpp files and
// platform/win32/); text that is not well-formed becomes U+FFFD.

#include <string>
#include <string_view>

namespace core {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

// The system's text for a Windows error code, in UTF-8, without the line end.
std::string windows_error_text(unsigned long code);

}  // namespace core
