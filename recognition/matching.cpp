#include "recognition/matching.h"

#include <algorithm>

namespace recognition {

namespace detail {

bool confusable_pair(const Letter& a, const Letter& b) {
    if (a.size() != 1 || b.size() != 1 || a == b) return false;
    for (const auto& [p, q] : CONFUSABLE)
        if ((a[0] == p && b[0] == q) || (a[0] == q && b[0] == p)) return true;
    return false;
}

TemplateMatch _match_template(const GlyphTemplate& norm) { return template_store().match(norm); }

bool _confusable_partner_missing(const Letter& ch) { return template_store().confusable_partner_missing(ch); }

}  // namespace detail

bool is_confusable(const Letter& ch) {
    if (ch.size() != 1) return false;
    for (const auto& [p, q] : detail::CONFUSABLE)
        if (ch[0] == p || ch[0] == q) return true;
    return false;
}

std::vector<Letter> confusable_candidates(const Letter& ch) {
    std::vector<Letter> out{ch};
    if (ch.size() != 1) return out;
    for (const auto& [p, q] : detail::CONFUSABLE) {
        Letter other;
        if (ch[0] == p) other = Letter(1, q);
        else if (ch[0] == q) other = Letter(1, p);
        else continue;
        if (other != ch && std::find(out.begin(), out.end(), other) == out.end()) out.push_back(other);
    }
    return out;
}

}  // namespace recognition
