#include "recognition/learning.h"

#include "recognition/template_store.h"

namespace recognition::detail {

void _learn(const std::optional<GlyphTemplate>& norm, const std::optional<Letter>& ch) {
    template_store().learn(norm, ch);
}
int _purge_conflicts() { return template_store().purge_conflicts(); }
int _purge_outliers() { return template_store().purge_outliers(); }

}  // namespace recognition::detail
