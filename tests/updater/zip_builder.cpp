#include "zip_builder.h"

#include <openssl/evp.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string make_zip(const std::vector<ZipMember>& members, const std::filesystem::path& scratch) {
    std::filesystem::path file = scratch / "build.zip";
    std::filesystem::remove(file);
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& m : members) {
        zip_int64_t i;
        if (!m.name.empty() && m.name.back() == '/') {
            i = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
            i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (i < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
        if (m.mode != 0)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(m.mode) << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    return read_bytes(file);
}

std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace testsupport
