#include <cctype>

#include "core/files.h"
#include "core/numeric.h"
#include "updater/http.h"
#include "updater/updater.h"

namespace updater {

namespace detail {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

VersionPart read_part(std::string_view part) {
    part = trim(part);
    VersionPart out;
    if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
        out.negative = part.front() == '-';
        part.remove_prefix(1);
    }
    if (part.empty()) return {};
    for (char c : part)
        if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    while (!part.empty() && part.front() == '0') part.remove_prefix(1);
    out.digits = std::string(part);
    if (out.digits.empty()) out.negative = false;  // -0 is 0
    return out;
}

int compare_parts(const VersionPart& a, const VersionPart& b) {
    auto sign = [](const VersionPart& p) { return p.digits.empty() ? 0 : (p.negative ? -1 : 1); };
    int sa = sign(a), sb = sign(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    int magnitude = 0;
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    else if (int c = a.digits.compare(b.digits); c != 0)
        magnitude = c < 0 ? -1 : 1;
    return sa < 0 ? -magnitude : magnitude;
}

}  // namespace

std::string text_form(const core::Json& v) {
    switch (v.type()) {
        case core::Json::value_t::string: return v.get<std::string>();
        case core::Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case core::Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case core::Json::value_t::number_float: return core::float_text(v.get<double>());
        case core::Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case core::Json::value_t::null: return "None";
        default: return v.dump();
    }
}

std::string _norm(std::string_view url) {
    url = trim(url);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::vector<VersionPart> _version_tuple(const core::Json& v) {
    std::string text = text_form(v);
    std::vector<VersionPart> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(read_part(std::string_view(text).substr(start, dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

int compare_version_tuples(const std::vector<VersionPart>& a, const std::vector<VersionPart>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_parts(a[i], b[i]); c != 0) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The folder of the running executable, which is where the program's own
// files lie. TARNWICK_HOME may move the data files elsewhere, but an update
// replaces the program, so it must not follow that variable.
std::filesystem::path _base_dir() { return core::executable_path().parent_path(); }

std::optional<UpdateManifest> read_manifest(std::string_view body) {
    auto parsed = core::parse_json(body);
    if (!parsed) return std::nullopt;
    core::Json& value = parsed.value();
    if (!value.is_object() || !value.contains("version")) return std::nullopt;
    return std::move(value);
}

}  // namespace detail

std::optional<UpdateManifest> check(const std::string& base_url, const NetOptions& net) {
    try {
        std::string base = detail::_norm(base_url);
        if (base.empty() || !detail::is_https_url(base)) return std::nullopt;
        std::string body;
        detail::HttpRequest req;
        req.url = base + "/version.json";
        req.headers = {"Cache-Control: no-cache"};
        req.total_secs = net.manifest_total_secs;
        req.max_bytes = net.max_manifest_bytes;
        auto got = detail::https_get(req, net, [&](std::string_view chunk, std::int64_t) {
            body.append(chunk);
            return core::Result<void>{};
        });
        if (!got) return std::nullopt;
        return detail::read_manifest(body);
    } catch (...) {
        // Memory exhaustion is the only thing left that could throw here; the
        // caller's answer for every failure is the same.
        return std::nullopt;
    }
}

bool is_newer(const core::Json& remote, const core::Json& local) {
    return detail::compare_version_tuples(detail::_version_tuple(remote),
                                          detail::_version_tuple(local)) > 0;
}

}  // namespace updater
