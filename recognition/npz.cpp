#include "recognition/npz.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "recognition/constants.h"

namespace recognition::detail {

namespace {

constexpr std::size_t TEMPLATE_BYTES = sizeof(float) * TEMPLATE_SIZE * TEMPLATE_SIZE;

constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t EOCD_SIG = 0x06054b50;
constexpr std::uint32_t ZIP64_EOCD_SIG = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;

const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t crc32(std::string_view data) {
    const auto& t = crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = t[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get(std::string_view s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// DOS date and time of the local clock, as ZIP members carry them.
std::pair<std::uint16_t, std::uint16_t> dos_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) year = 1980;
    const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

// The value after 'key': in an NPY header dictionary, or npos.
std::size_t value_at(std::string_view header, std::string_view key) {
    for (char q : {'\'', '"'}) {
        std::string k;
        k += q;
        k += key;
        k += q;
        std::size_t p = header.find(k);
        if (p == std::string_view::npos) continue;
        p = header.find(':', p + k.size());
        if (p == std::string_view::npos) return p;
        ++p;
        while (p < header.size() && header[p] == ' ') ++p;
        return p;
    }
    return std::string_view::npos;
}

core::Result<std::vector<GlyphTemplate>> parse_npy(std::string_view d, int& refused) {
    static constexpr unsigned char MAGIC[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    if (d.size() < 10 || std::memcmp(d.data(), MAGIC, 6) != 0) return core::fail("not an NPY array");
    const int major = static_cast<unsigned char>(d[6]);
    std::size_t hlen = 0;
    std::size_t hstart = 0;
    if (major == 1) {
        hlen = get(d, 8, 2);
        hstart = 10;
    } else if (major == 2 || major == 3) {
        if (d.size() < 12) return core::fail("short NPY header");
        hlen = get(d, 8, 4);
        hstart = 12;
    } else {
        return core::fail("unknown NPY version");
    }
    if (hstart + hlen > d.size()) return core::fail("short NPY header");
    const std::string_view header = d.substr(hstart, hlen);

    std::size_t p = value_at(header, "descr");
    if (p == std::string_view::npos || header.substr(p, 5) != "'<f4'") {
        if (p == std::string_view::npos || header.substr(p, 5) != "\"<f4\"")
            return core::fail("NPY array is not little-endian float32");
    }
    p = value_at(header, "fortran_order");
    if (p == std::string_view::npos || header.substr(p, 5) != "False") return core::fail("NPY array in Fortran order");
    p = value_at(header, "shape");
    if (p == std::string_view::npos || p >= header.size() || header[p] != '(') return core::fail("NPY shape missing");
    std::vector<std::uint64_t> shape;
    ++p;
    for (;;) {
        while (p < header.size() && (header[p] == ' ' || header[p] == ',')) ++p;
        if (p >= header.size()) return core::fail("NPY shape unterminated");
        if (header[p] == ')') break;
        std::uint64_t v = 0;
        bool digits = false;
        while (p < header.size() && header[p] >= '0' && header[p] <= '9') {
            if (v > std::numeric_limits<std::uint64_t>::max() / 10 - 10) return core::fail("NPY shape too large");
            v = v * 10 + static_cast<std::uint64_t>(header[p] - '0');
            ++p;
            digits = true;
        }
        if (!digits) return core::fail("NPY shape malformed");
        shape.push_back(v);
    }
    if (shape.size() != 3 || shape[1] != TEMPLATE_SIZE || shape[2] != TEMPLATE_SIZE)
        return core::fail("NPY array is not a stack of 48 x 48 templates");
    const std::uint64_t k = shape[0];
    const std::size_t data_at = hstart + hlen;
    if (k > (d.size() - data_at) / TEMPLATE_BYTES) return core::fail("NPY data cut short");

    std::vector<GlyphTemplate> seq;
    seq.reserve(static_cast<std::size_t>(k));
    for (std::uint64_t i = 0; i < k; ++i) {
        cv::Mat t(TEMPLATE_SIZE, TEMPLATE_SIZE, CV_32FC1);
        std::memcpy(t.ptr<float>(0), d.data() + data_at + i * TEMPLATE_BYTES, TEMPLATE_BYTES);
        // A NaN or an infinity would poison every score and the drawing of
        // the template; such a template is no glyph.
        if (!cv::checkRange(t)) {
            ++refused;
            continue;
        }
        seq.push_back(t);
    }
    return seq;
}

}  // namespace

std::string npy_bytes(const std::vector<GlyphTemplate>& seq) {
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(seq.size()) + ", " +
                       std::to_string(TEMPLATE_SIZE) + ", " + std::to_string(TEMPLATE_SIZE) + "), }";
    // Pad with spaces and end with a newline so the data starts on a 64-byte
    // boundary, as NPY readers expect.
    std::size_t total = 10 + dict.size() + 1;
    total = (total + 63) / 64 * 64;
    dict.append(total - 10 - dict.size() - 1, ' ');
    dict.push_back('\n');
    std::string out;
    out.reserve(total + seq.size() * TEMPLATE_BYTES);
    out.append("\x93NUMPY", 6);
    out.push_back('\x01');
    out.push_back('\x00');
    put16(out, static_cast<std::uint16_t>(dict.size()));
    out += dict;
    for (const auto& t : seq) {
        CV_Assert(t.type() == CV_32FC1 && t.rows == TEMPLATE_SIZE && t.cols == TEMPLATE_SIZE);
        const cv::Mat c = t.isContinuous() ? t : t.clone();
        out.append(reinterpret_cast<const char*>(c.ptr<float>(0)), TEMPLATE_BYTES);
    }
    return out;
}

core::Result<std::string> write_npz(const TemplateMap& map) {
    const auto [time, date] = dos_now();
    std::string out;
    std::string central;
    std::uint16_t count = 0;
    for (const auto& [letter, seq] : map) {
        if (seq.empty()) continue;
        const std::string name = letter + ".npy";
        const std::string data = npy_bytes(seq);
        const std::uint32_t crc = crc32(data);
        const std::uint16_t flags = ascii(name) ? 0 : FLAG_UTF8;
        if (out.size() + data.size() + name.size() + 30 > 0xFFFFFFF0u || count == 0xFFFF)
            return core::fail("template store too large for a plain ZIP archive");
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(data.size());

        put32(out, LOCAL_SIG);
        put16(out, 20);  // version needed: 2.0
        put16(out, flags);
        put16(out, 0);  // stored
        put16(out, time);
        put16(out, date);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint16_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;

        put32(central, CENTRAL_SIG);
        put16(central, (3 << 8) | 20);  // made by: Unix, 2.0
        put16(central, 20);
        put16(central, flags);
        put16(central, 0);
        put16(central, time);
        put16(central, date);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<std::uint16_t>(name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0644u << 16);
        put32(central, offset);
        central += name;
        ++count;
    }
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, EOCD_SIG);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

core::Result<TemplateMap> read_npz(std::string_view z, int* refused) {
    int refused_here = 0;
    if (z.size() < 22) return core::fail("not a ZIP archive");
    // The end record sits at the end, before a comment of at most 64 KiB.
    std::size_t eocd = std::string_view::npos;
    const std::size_t lowest = z.size() > 22 + 0xFFFF ? z.size() - 22 - 0xFFFF : 0;
    for (std::size_t p = z.size() - 22 + 1; p-- > lowest;) {
        if (get(z, p, 4) == EOCD_SIG && p + 22 + get(z, p + 20, 2) <= z.size()) {
            eocd = p;
            break;
        }
    }
    if (eocd == std::string_view::npos) return core::fail("not a ZIP archive");
    std::uint64_t entries = get(z, eocd + 10, 2);
    std::uint64_t cd_size = get(z, eocd + 12, 4);
    std::uint64_t cd_offset = get(z, eocd + 16, 4);
    if (eocd >= 20 && get(z, eocd - 20, 4) == ZIP64_LOCATOR_SIG) {
        const std::uint64_t at = get(z, eocd - 20 + 8, 8);
        if (at > z.size() || z.size() - at < 56 || get(z, static_cast<std::size_t>(at), 4) != ZIP64_EOCD_SIG)
            return core::fail("damaged ZIP64 end record");
        const auto a = static_cast<std::size_t>(at);
        entries = get(z, a + 32, 8);
        cd_size = get(z, a + 40, 8);
        cd_offset = get(z, a + 48, 8);
    }
    if (cd_offset > z.size() || cd_size > z.size() - cd_offset) return core::fail("damaged central directory");

    TemplateMap map;
    std::size_t p = static_cast<std::size_t>(cd_offset);
    const std::size_t cd_end = static_cast<std::size_t>(cd_offset + cd_size);
    for (std::uint64_t e = 0; e < entries; ++e) {
        if (p + 46 > cd_end || get(z, p, 4) != CENTRAL_SIG) return core::fail("damaged central directory");
        const auto flags = static_cast<std::uint16_t>(get(z, p + 8, 2));
        const auto method = get(z, p + 10, 2);
        const auto crc = static_cast<std::uint32_t>(get(z, p + 16, 4));
        std::uint64_t csize = get(z, p + 20, 4);
        std::uint64_t usize = get(z, p + 24, 4);
        const std::size_t nlen = get(z, p + 28, 2);
        const std::size_t xlen = get(z, p + 30, 2);
        const std::size_t clen = get(z, p + 32, 2);
        std::uint64_t offset = get(z, p + 42, 4);
        if (p + 46 + nlen + xlen + clen > cd_end) return core::fail("damaged central directory");
        const std::string name(z.substr(p + 46, nlen));
        // ZIP64 extra field: the 64-bit values of the fields that read all ones.
        std::size_t x = p + 46 + nlen;
        const std::size_t x_end = x + xlen;
        while (x + 4 <= x_end) {
            const auto id = get(z, x, 2);
            const std::size_t len = get(z, x + 2, 2);
            if (x + 4 + len > x_end) return core::fail("damaged extra field");
            if (id == 0x0001) {
                std::size_t q = x + 4;
                auto take = [&](std::uint64_t& v) -> bool {
                    if (v != 0xFFFFFFFFu) return true;
                    if (q + 8 > x + 4 + len) return false;
                    v = get(z, q, 8);
                    q += 8;
                    return true;
                };
                if (!take(usize) || !take(csize) || !take(offset)) return core::fail("damaged ZIP64 field");
            }
            x += 4 + len;
        }
        p += 46 + nlen + xlen + clen;

        if (!name.empty() && name.back() == '/') continue;  // a folder holds no array
        if (flags & 0x0001) return core::fail("encrypted member");
        if (method != 0 || csize != usize) return core::fail("compressed member");
        if (offset > z.size() || z.size() - offset < 30) return core::fail("damaged local header");
        const auto lo = static_cast<std::size_t>(offset);
        if (get(z, lo, 4) != LOCAL_SIG) return core::fail("damaged local header");
        const std::size_t data_at = lo + 30 + get(z, lo + 26, 2) + get(z, lo + 28, 2);
        if (data_at > z.size() || usize > z.size() - data_at) return core::fail("member cut short");
        const std::string_view data = z.substr(data_at, static_cast<std::size_t>(usize));
        if (crc32(data) != crc) return core::fail("CRC mismatch in " + name);

        std::string letter = name;
        if (letter.size() >= 4 && letter.compare(letter.size() - 4, 4, ".npy") == 0) letter.resize(letter.size() - 4);
        // Only the letters A to Z are ever learnt; any other member is no
        // letter of ours and must not become one.
        if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
            ++refused_here;
            continue;
        }
        auto seq = parse_npy(data, refused_here);
        if (!seq) return core::fail(name + ": " + seq.error());
        // A member of zero templates is a letter that was never learnt.
        if (seq.value().empty()) {
            map.erase(letter);
            continue;
        }
        map.set(letter, std::move(seq).value());
    }
    if (refused) *refused = refused_here;
    return map;
}

}  // namespace recognition::detail
