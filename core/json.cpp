#include "core/json.h"

#include <cstdio>

#include "core/files.h"
#include "core/numeric.h"

namespace core {

namespace {

void put_string(std::string& out, const std::string& s, bool ensure_ascii) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else if (c >= 0x80 && ensure_ascii) {
                    // Decode one UTF-8 sequence and write it as \u escapes.
                    std::uint32_t cp = 0;
                    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
                    cp = c & (0x3F >> extra);
                    for (int k = 0; k < extra && i + 1 < s.size(); ++k)
                        cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
                    char b[16];
                    if (cp >= 0x10000) {
                        cp -= 0x10000;
                        std::snprintf(b, sizeof b, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
                    } else {
                        std::snprintf(b, sizeof b, "\\u%04x", cp);
                    }
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void put(std::string& out, const Json& j, const JsonStyle& st, int depth) {
    auto nl = [&](int d) {
        out += st.newline;
        out.append(static_cast<std::size_t>(d * st.indent), ' ');
    };
    const bool ind = st.indent >= 0;
    const std::string sep = ind ? "," : st.item_sep;
    switch (j.type()) {
        case Json::value_t::object: {
            if (j.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (!first) out += sep;
                first = false;
                if (ind) nl(depth + 1);
                put_string(out, it.key(), st.ensure_ascii);
                out += st.key_sep;
                put(out, it.value(), st, depth + 1);
            }
            if (ind) nl(depth);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (j.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& v : j) {
                if (!first) out += sep;
                first = false;
                if (ind) nl(depth + 1);
                put(out, v, st, depth + 1);
            }
            if (ind) nl(depth);
            out += ']';
            return;
        }
        case Json::value_t::string: put_string(out, j.get_ref<const std::string&>(), st.ensure_ascii); return;
        case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); return;
        case Json::value_t::number_float: out += float_text(j.get<double>()); return;
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary: out += "null"; return;
    }
}

// The deepest nesting of arrays and objects in text, counted without building
// anything; stops counting once past limit.
bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::string dump_json(const Json& j, const JsonStyle& style) {
    std::string out;
    put(out, j, style, 0);
    return out;
}

Result<Json> parse_json(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return fail("Unexpected UTF-8 BOM (decode using utf-8-sig)");
    // Parsing, copying and destroying a value recurse once per level: a deep
    // nesting would overrun the stack before any error could be reported.
    if (!nesting_within(text, MAX_JSON_DEPTH))
        return fail("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<Json> read_json_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return fail(text.error());
    return parse_json(text.value());
}

bool json_falsy(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::boolean: return !j.get<bool>();
        case Json::value_t::number_integer: return j.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned: return j.get<std::uint64_t>() == 0;
        case Json::value_t::number_float: return j.get<double>() == 0.0;
        case Json::value_t::string: return j.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return j.empty();
        default: return false;
    }
}

}  // namespace core
