#include "updater/names.h"

#include "updater/internal.h"

namespace updater::detail {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool windows_unsafe_part(std::string_view part) {
    if (part.empty() || part == "." || part == "..")
        return false;
    if (part.find(':') != std::string_view::npos)
        return true;
    if (part.back() == '.' || part.back() == ' ')
        return true;
    // Windows reads the device in "nul.txt" and "con .log" too: the name
    // before the first dot, blanks at its end dropped, decides.
    std::string base = ascii_lower(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "con" || base == "nul" || base == "aux" || base == "prn")
        return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' &&
           base[3] <= '9';
}

bool has_drive_or_share_prefix(std::string_view s) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (s.size() >= 2 && sep(s[0]) && sep(s[1]))
        return true;
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::optional<char> shell_special_char(std::string_view text) {
    for (char c : text)
        if (std::string_view("%^&|<>\"!").find(c) != std::string_view::npos)
            return c;
    return std::nullopt;
}

namespace {

std::string escaped(std::string_view text, bool keep_backslash) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || (c == '\\' && !keep_backslash)) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string printable(std::string_view text) { return escaped(text, false); }

std::string printable_path(std::string_view text) { return escaped(text, true); }

}  // namespace updater::detail
