#include "recognition/glyph.h"

namespace recognition::detail {

std::optional<GlyphBitmap> _tight_glyph(const cv::Mat&, const Box&, double) { return std::nullopt; }
std::optional<GlyphTemplate> _norm_template(const std::optional<GlyphBitmap>&) { return std::nullopt; }
double template_score(const GlyphTemplate&, const GlyphTemplate&) { return 0.0; }
double dot(const float*, const float*, int) { return 0.0; }

}  // namespace recognition::detail
