#pragma once
// Template matching against the process-wide store, and the look-alike pairs.

#include <vector>

#include "recognition/template_store.h"

namespace recognition {

// True when ch is a letter of at least one look-alike pair.
bool is_confusable(const Letter& ch);
// ch first, then each of its look-alike partners once.
std::vector<Letter> confusable_candidates(const Letter& ch);

namespace detail {

// True when {a, b} is one of the look-alike pairs (order free, a != b).
bool confusable_pair(const Letter& a, const Letter& b);

// Match norm against the process-wide store.
TemplateMatch _match_template(const GlyphTemplate& norm);
// True when a look-alike partner of ch has no entry in the process-wide store.
bool _confusable_partner_missing(const Letter& ch);

}  // namespace detail
}  // namespace recognition
