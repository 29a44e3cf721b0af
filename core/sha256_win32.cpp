#include "core/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <memory>

#include "core/wide.h"

namespace core {

namespace {

struct AlgCloser {
    void operator()(void* h) const { BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(h), 0); }
};
struct HashCloser {
    void operator()(void* h) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(h)); }
};

}  // namespace

// Windows' own cryptography (CNG): the file is hashed in blocks, so an
// archive of any size takes one block of memory.
Result<std::string> sha256_file(const std::filesystem::path& path) {
    const std::string name = from_wide(path.native());
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + name);
    BCRYPT_ALG_HANDLE alg_raw = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg_raw, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return fail("SHA-256 is not available");
    std::unique_ptr<void, AlgCloser> alg(alg_raw);
    BCRYPT_HASH_HANDLE hash_raw = nullptr;
    if (BCryptCreateHash(alg_raw, &hash_raw, nullptr, 0, nullptr, 0, 0) != 0) return fail("SHA-256 is not available");
    std::unique_ptr<void, HashCloser> hash(hash_raw);
    std::string buf(65536, '\0');
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = in.gcount();
        if (n <= 0) break;
        if (BCryptHashData(hash_raw, reinterpret_cast<PUCHAR>(buf.data()), static_cast<ULONG>(n), 0) != 0)
            return fail("SHA-256 failed");
    }
    if (in.bad()) return fail("cannot read " + name);
    unsigned char md[32];
    if (BCryptFinishHash(hash_raw, md, sizeof md, 0) != 0) return fail("SHA-256 failed");
    return hex_digest(md, sizeof md);
}

}  // namespace core
