#include "recognition/npz.h"

namespace recognition::detail {

core::Result<std::string> write_npz(const TemplateMap&) { return core::fail("not yet"); }
core::Result<TemplateMap> read_npz(std::string_view) { return core::fail("not yet"); }
std::string npy_bytes(const std::vector<GlyphTemplate>&) { return {}; }

}  // namespace recognition::detail
