#include "core/sha256.h"

namespace core {

std::string hex_digest(const unsigned char* digest, std::size_t len) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace core
