#include "recognition/template_map.h"

#include <algorithm>

namespace recognition {

const std::vector<GlyphTemplate>* TemplateMap::find(const Letter& ch) const {
    for (const auto& e : entries_)
        if (e.first == ch) return &e.second;
    return nullptr;
}

std::vector<GlyphTemplate>* TemplateMap::find(const Letter& ch) {
    for (auto& e : entries_)
        if (e.first == ch) return &e.second;
    return nullptr;
}

std::vector<GlyphTemplate>& TemplateMap::get_or_add(const Letter& ch) {
    if (auto* seq = find(ch)) return *seq;
    entries_.emplace_back(ch, std::vector<GlyphTemplate>{});
    return entries_.back().second;
}

void TemplateMap::set(const Letter& ch, std::vector<GlyphTemplate> seq) {
    get_or_add(ch) = std::move(seq);
}

void TemplateMap::erase(const Letter& ch) {
    std::erase_if(entries_, [&](const Entry& e) { return e.first == ch; });
}

std::size_t TemplateMap::template_count() const {
    std::size_t n = 0;
    for (const auto& e : entries_) n += e.second.size();
    return n;
}

}  // namespace recognition
