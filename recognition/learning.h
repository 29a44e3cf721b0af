#pragma once
// Learning into the process-wide store and the start-up purges. The work is done
// by TemplateStore (template_store.h); these are the shared entry points.

#include <optional>

#include "recognition/types.h"

namespace recognition::detail {

// Adds norm under ch unless refused; marks the store changed; never saves.
void _learn(const std::optional<GlyphTemplate>& norm, const std::optional<Letter>& ch);
// Removes both templates of every cross-letter collision (score > 0.92, not a
// look-alike pair); saves when it removed something. Returns the count.
int _purge_conflicts();
// Keeps only the largest group of linked templates (score >= 0.7) of every
// letter with 3 or more; saves when it removed something. Returns the count.
int _purge_outliers();

}  // namespace recognition::detail
