#pragma once
// UTF-8 as the program meets it in typed answers, file names and server texts.

#include <string>
#include <string_view>
#include <vector>

namespace core {

// The code points of s; every byte that does not start a well-formed sequence
// becomes U+FFFD on its own, so malformed text never merges into a letter.
std::vector<char32_t> utf8_decode(std::string_view s);

// One code point as UTF-8.
std::string utf8_encode(char32_t cp);

// s cut into characters: each well-formed sequence, or a single stray byte.
std::vector<std::string> utf8_chars(std::string_view s);

}  // namespace core
