#include "zip_builder.h"

#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/files.h"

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
    if (!out) throw std::runtime_error("cannot write " + core::path_to_utf8(p));
}

std::string make_zip(const std::vector<ZipMember>& members, const std::filesystem::path&) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!buffer) throw std::runtime_error("zip_source_buffer_create");
    // The buffer outlives the archive written into it.
    zip_source_keep(buffer);
    zip_t* z = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open_from_source");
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
    std::string out;
    if (zip_source_open(buffer) != 0) throw std::runtime_error("zip_source_open");
    char chunk[65536];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

}  // namespace testsupport
