#pragma once
// The letter -> templates map in the order in which letters got their entries.
// That order is the member order of the saved file and the order in which the
// matcher breaks ties, so it is kept explicitly rather than sorted.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "recognition/types.h"

namespace recognition {

class TemplateMap {
public:
    using Entry = std::pair<Letter, std::vector<GlyphTemplate>>;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    // The entry of ch, or nullptr.
    const std::vector<GlyphTemplate>* find(const Letter& ch) const;
    std::vector<GlyphTemplate>* find(const Letter& ch);
    // The entry of ch, created last in order when missing.
    std::vector<GlyphTemplate>& get_or_add(const Letter& ch);
    // Replaces ch's sequence in its place, or adds it last.
    void set(const Letter& ch, std::vector<GlyphTemplate> seq);
    // Removes ch's entry; adding it again puts it last.
    void erase(const Letter& ch);
    // Total number of templates over all letters.
    std::size_t template_count() const;

private:
    std::vector<Entry> entries_;
};

}  // namespace recognition
