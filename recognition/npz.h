#pragma once
// The template files: an uncompressed ZIP holding one NPY array of 32-bit
// floats, shape (k, 48, 48), per letter, in store order. Files written by other
// NPZ writers (which add ZIP64 extra fields to the local headers) are read too.

#include <string>
#include <string_view>

#include "core/result.h"
#include "recognition/template_map.h"

namespace recognition::detail {

// The archive bytes for map: letters with an empty sequence are left out; a
// map without templates gives an archive with no members.
core::Result<std::string> write_npz(const TemplateMap& map);

// Parses archive bytes. Any damage (not a ZIP, a bad CRC, a compressed member,
// a member that is not a little-endian float32 (k, 48, 48) C-order array) fails
// the whole read. A member of zero templates yields no entry. A member whose
// name is not one letter A-Z, and a template holding a NaN or an infinity, are
// left out; refused (when given) gets how many were.
core::Result<TemplateMap> read_npz(std::string_view bytes, int* refused = nullptr);

// One NPY 1.0 array of k x 48 x 48 floats, header padded to 128 bytes.
std::string npy_bytes(const std::vector<GlyphTemplate>& seq);

}  // namespace recognition::detail
