// Which names an update may touch: the user's own data never, and only plain
// relative names inside the program folder.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "updater/internal.h"
#include "updater/updater.h"

namespace updater::detail {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> split_parts(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t slash = s.find('/', start);
        if (slash == std::string_view::npos) slash = s.size();
        parts.emplace_back(s.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

bool is_user_data(std::string_view rel) {
    std::vector<std::string> parts;
    for (auto& p : split_parts(lower(rel)))
        if (!p.empty() && p != ".") parts.push_back(p);
    if (parts.empty()) return false;
    const std::string& first = parts.front();
    if (first == "fails" || first == "letters" || first == "debug") return true;
    if (parts.size() != 1) return false;
    static const char* const files[] = {"settings.json", "settings.json.broken", "ocr_stats.json",
                                        "sim_state.json", "latency.txt",         "debug_frame.png"};
    for (const char* f : files)
        if (first == f) return true;
    return first.starts_with("glyph_templates") && first.ends_with(".npz");
}

std::optional<std::string> _safe_rel(const core::Json& name) {
    if (!name.is_string()) return std::nullopt;
    std::string s = name.get<std::string>();
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && is_space(s.back())) s.pop_back();
    std::size_t lead = 0;
    while (lead < s.size() && is_space(s[lead])) ++lead;
    s.erase(0, lead);
    std::replace(s.begin(), s.end(), '\\', '/');
    s.erase(0, s.find_first_not_of('/') == std::string::npos ? s.size() : s.find_first_not_of('/'));
    if (s.empty()) return std::nullopt;
    for (unsigned char c : s)
        if (c == ':' || c == '"' || c == '%' || c < 0x20 || c == 0x7f) return std::nullopt;
    std::string rel;
    for (const auto& part : split_parts(s)) {
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        if (!rel.empty()) rel += '/';
        rel += part;
    }
    if (rel.empty() || is_user_data(rel)) return std::nullopt;
    return rel;
}

}  // namespace updater::detail
