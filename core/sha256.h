#pragma once
// SHA-256 of a file, as 64 lower-case hexadecimal digits.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace core {

Result<std::string> sha256_file(const std::filesystem::path& path);

// The 64 hex digits of a 32-byte digest.
std::string hex_digest(const unsigned char* digest, std::size_t len);

}  // namespace core
