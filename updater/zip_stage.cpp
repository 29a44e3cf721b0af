#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "core/files.h"
#include "updater/internal.h"
#include "updater/names.h"
#include "updater/stage_os.h"

namespace updater::detail {

namespace fs = std::filesystem;

namespace {

// The file types of a member's Unix mode, as archives made anywhere write them.
constexpr std::uint32_t MODE_TYPE = 0170000;
constexpr std::uint32_t MODE_FILE = 0100000;
constexpr std::uint32_t MODE_DIR = 0040000;

std::string text(const fs::path& p) { return core::path_to_utf8(p); }

std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

bool read_at(std::ifstream& in, std::uint64_t offset, std::size_t n, std::string& out) {
    out.resize(n);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

bool path_inside(const fs::path& p, const fs::path& root) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Member {
    zip_uint64_t index = 0;
    std::string name;
    bool directory = false;
    bool executable = false;
    zip_uint64_t size = 0;  // as the central directory declares it
};

// The name alone decides most refusals; the resolved path then catches
// anything the lexical test missed.
bool name_is_safe(const std::string& raw, const std::string& name, const fs::path& root) {
    if (name.empty() || raw.find('\0') != std::string::npos) return false;
    if (name.front() == '/' || name.find('\\') != std::string::npos || has_drive_or_share_prefix(name))
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string_view part = std::string_view(name).substr(start, slash - start);
        // A member that Windows would unpack under another name or as a
        // device is refused on every system, so one archive serves both.
        if (part == ".." || windows_unsafe_part(part)) return false;
        start = slash + 1;
    }
    std::error_code ec;
    fs::path dest = fs::weakly_canonical(root / core::path_from_utf8(name), ec);
    if (ec) return false;
    return path_inside(dest, root);
}

core::Result<void> extract(zip_t* za, const std::vector<Member>& members, const fs::path& root);

}  // namespace

std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + core::path_to_utf8(path) + ": " + std::strerror(errno);
}

std::optional<std::vector<std::string>> central_directory_names(const fs::path& zip_path) {
    std::ifstream in(zip_path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uint64_t>(in.tellg());
    if (size < 22) return std::nullopt;
    // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
    std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
    std::string tail;
    if (!read_at(in, size - tail_len, tail_len, tail)) return std::nullopt;
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::optional<std::size_t> eocd;
    for (std::size_t i = tail_len - 22 + 1; i-- > 0;) {
        if (le32(t + i) == 0x06054b50 && i + 22 + le16(t + i + 20) == tail_len) {
            eocd = i;
            break;
        }
    }
    if (!eocd) return std::nullopt;
    std::uint64_t count = le16(t + *eocd + 10);
    std::uint64_t cd_size = le32(t + *eocd + 12);
    std::uint64_t cd_offset = le32(t + *eocd + 16);
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        // Zip64: the locator just before the end record points at the real one.
        std::uint64_t eocd_pos = size - tail_len + *eocd;
        std::string loc, rec;
        if (eocd_pos < 20 || !read_at(in, eocd_pos - 20, 20, loc)) return std::nullopt;
        const auto* l = reinterpret_cast<const unsigned char*>(loc.data());
        if (le32(l) != 0x07064b50) return std::nullopt;
        if (!read_at(in, le64(l + 8), 56, rec)) return std::nullopt;
        const auto* r = reinterpret_cast<const unsigned char*>(rec.data());
        if (le32(r) != 0x06064b50) return std::nullopt;
        count = le64(r + 32);
        cd_size = le64(r + 40);
        cd_offset = le64(r + 48);
    }
    if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;
    std::string cd;
    if (!read_at(in, cd_offset, cd_size, cd)) return std::nullopt;
    const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
    std::vector<std::string> names;
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos + 46 > cd.size() || le32(c + pos) != 0x02014b50) return std::nullopt;
        std::size_t name_len = le16(c + pos + 28);
        std::size_t rest = name_len + le16(c + pos + 30) + le16(c + pos + 32);
        if (pos + 46 + rest > cd.size()) return std::nullopt;
        names.emplace_back(cd.data() + pos + 46, name_len);
        pos += 46 + rest;
    }
    return names;
}

core::Result<void> stage_archive(const fs::path& zip_path, const fs::path& staging,
                                 const StageLimits& limits) {
    std::error_code ec;
    fs::path root = fs::canonical(staging, ec);
    if (ec) return core::fail("cannot open " + text(staging) + ": " + ec.message());

    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> za(open_archive(zip_path, ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!za) return core::fail(msg::NOT_A_ZIP);
    auto raw_names = central_directory_names(zip_path);
    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (!raw_names || count < 0 || raw_names->size() != static_cast<std::size_t>(count))
        return core::fail(msg::NOT_A_ZIP);
    if (count > limits.max_members) return core::fail(msg::TOO_LARGE);

    // Every member is tested before the first one is written.
    std::vector<Member> members;
    std::set<std::string> files;
    std::int64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* n = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
        if (!n) return core::fail(msg::NOT_A_ZIP);
        Member m;
        m.index = index;
        m.name = n;
        if (!name_is_safe((*raw_names)[index], m.name, root)) return core::fail(msg::UNSAFE_PATH);
        m.directory = m.name.back() == '/';

        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attr) != 0)
            return core::fail(msg::NOT_A_ZIP);
        if (opsys == ZIP_OPSYS_UNIX) {
            std::uint32_t mode = attr >> 16;
            std::uint32_t type = mode & MODE_TYPE;
            // Links could point anywhere once unpacked; devices and pipes are no
            // part of a program.
            if (type != 0 && type != MODE_FILE && type != MODE_DIR) return core::fail(msg::UNSAFE_PATH);
            if (type == MODE_DIR) m.directory = true;
            m.executable = (mode & 0111) != 0;
        }
        if (!m.directory) {
            // Two members of one name would overwrite each other unnoticed,
            // and on Windows names that differ only in case are one name.
            if (!files.insert(ascii_lower(text(core::path_from_utf8(m.name).lexically_normal()))).second)
                return core::fail(msg::UNSAFE_PATH);
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(za.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
                return core::fail(msg::NOT_A_ZIP);
            if (st.size > static_cast<zip_uint64_t>(limits.max_unpacked_bytes - total))
                return core::fail(msg::TOO_LARGE);
            total += static_cast<std::int64_t>(st.size);
            m.size = st.size;
        }
        members.push_back(std::move(m));
    }

    auto extracted = extract(za.get(), members, root);
    if (!extracted) {
        // A refused archive leaves nothing half unpacked behind.
        for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
        return extracted;
    }
    return {};
}

namespace {

core::Result<void> extract(zip_t* za, const std::vector<Member>& members, const fs::path& root) {
    std::error_code ec;
    std::string buf(65536, '\0');
    for (const Member& m : members) {
        fs::path dest = root / core::path_from_utf8(m.name);
        if (m.directory) {
            fs::create_directories(dest, ec);
            if (ec) return core::fail("cannot create " + text(dest) + ": " + ec.message());
            continue;
        }
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return core::fail("cannot create " + text(dest.parent_path()) + ": " + ec.message());
        std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, m.index, 0));
        if (!zf) return core::fail(msg::NOT_A_ZIP);
        auto file = NewFile::create(dest, m.executable ? 0755 : 0644);
        if (!file) return core::fail(file.error());
        NewFile& out = file.value();
        zip_uint64_t written = 0;
        while (true) {
            zip_int64_t got = zip_fread(zf.get(), buf.data(), buf.size());
            if (got < 0) return core::fail(msg::NOT_A_ZIP);
            if (got == 0) break;
            // The declared sizes were checked against the limits; the data
            // itself must not grow past its own member's size either, or a
            // small declared member could unpack without end.
            written += static_cast<zip_uint64_t>(got);
            if (written > m.size) return core::fail(msg::TOO_LARGE);
            if (auto w = out.write(buf.data(), static_cast<std::size_t>(got)); !w) return w;
        }
        if (auto done = out.finish(false); !done) return done;
        // A checksum that does not match shows only when the member is closed.
        if (zip_fclose(zf.release()) != 0) return core::fail(msg::NOT_A_ZIP);
        if (written != m.size) return core::fail(msg::NOT_A_ZIP);
    }
    return {};
}

}  // namespace

}  // namespace updater::detail
