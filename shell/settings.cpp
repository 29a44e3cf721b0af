#include "shell/settings.h"


#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/files.h"
#include "core/numeric.h"

namespace shell {

namespace fs = std::filesystem;
using core::Json;

namespace {

Json make_defaults() {
    Json d = Json::object();
    d["region"] = nullptr;
    d["result_region"] = nullptr;
    d["result_watch_secs"] = 2.5;
    d["save_fails"] = true;
    d["val_min"] = 150;
    d["sat_max"] = 90;
    d["key_delay_min"] = 0.08;
    d["key_delay_max"] = 0.2;
    d["hold_key"] = "e";
    d["hold_duration"] = 0.8;
    d["do_hold"] = true;
    d["after_delay"] = 0.3;
    d["repress_start"] = true;
    d["idle_retry_secs"] = 1.5;
    d["loop_delay"] = 0.05;
    d["dry_run"] = false;
    d["hotkey_toggle"] = "f5";
    d["hotkey_quit"] = "f9";
    d["update_url"] = "";
    d["active_tab"] = 0;
    d["cfg_ver"] = 3;
    d["log_overlay"] = false;
    d["log_overlay_pos"] = nullptr;
    Json bee = Json::object();
    bee["region"] = nullptr;
    bee["human"] = true;
    d["bee"] = bee;
    return d;
}

// Why a load failed; its text goes into the warning line.
struct LoadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A pair's name as the file's own writer would have turned it into a key.
std::string pair_key(const Json& k) {
    if (k.is_string())
        return k.get<std::string>();
    if (k.is_number() || k.is_boolean() || k.is_null())
        return core::dump_json(k);
    throw LoadFailure("unhashable type in bee pair: " + std::string(k.type_name()));
}

// Lays a stored "bee" value over the defaults' one: an object member by member,
// or a list of [name, value] pairs. Anything else cannot be merged.
void merge_bee(Json& bee, const Json& stored) {
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) bee[it.key()] = it.value();
        return;
    }
    if (stored.is_array()) {
        Json merged = bee;
        for (const auto& item : stored) {
            if (!item.is_array() || item.size() != 2)
                throw LoadFailure("bee: update sequence element has the wrong length");
            merged[pair_key(item[0])] = item[1];
        }
        bee = std::move(merged);
        return;
    }
    throw LoadFailure(std::string("bee: a ") + stored.type_name() + " cannot be merged");
}

// The format version the migrations go by. A false value counts as 1.
std::int64_t format_version(const Json& v) {
    if (core::json_falsy(v))
        return 1;
    if (v.is_array() || v.is_object() || v.is_null())
        throw LoadFailure(std::string("cfg_ver: a ") + v.type_name() + " is no version");
    if (v.is_number_float() && !std::isfinite(v.get<double>()))
        throw LoadFailure("cfg_ver: " + core::dump_json(v) + " is no version");
    auto n = json_to_int(v);
    if (!n)
        throw LoadFailure("cfg_ver: invalid literal for a whole number: " + core::dump_json(v));
    return *n;
}

}  // namespace

const Json DEFAULTS = make_defaults();
const fs::path SETTINGS_PATH = core::base_dir() / "settings.json";
std::optional<std::string> SETTINGS_LOAD_ERROR;

std::optional<std::int64_t> json_to_int(const Json& j) {
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    switch (j.type()) {
        case Json::value_t::boolean:
            return j.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return j.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(MAX) ? MAX : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            double d = j.get<double>();
            if (!std::isfinite(d))
                return std::nullopt;
            if (d >= 9.2e18)
                return MAX;
            if (d <= -9.2e18)
                return MIN;
            return core::trunc_int(d);
        }
        case Json::value_t::string: {
            const auto& s = j.get_ref<const std::string&>();
            std::size_t a = 0, b = s.size();
            auto blank = [](char c) {
                return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
            };
            while (a < b && blank(s[a])) ++a;
            while (b > a && blank(s[b - 1])) --b;
            bool neg = false;
            if (a < b && (s[a] == '+' || s[a] == '-'))
                neg = s[a++] == '-';
            if (a == b)
                return std::nullopt;
            std::int64_t v = 0;
            bool saturated = false;
            for (std::size_t i = a; i < b; ++i) {
                if (s[i] < '0' || s[i] > '9')
                    return std::nullopt;
                int digit = s[i] - '0';
                if (!saturated && v > (MAX - digit) / 10)
                    saturated = true;
                if (!saturated)
                    v = v * 10 + digit;
            }
            if (saturated)
                return neg ? MIN : MAX;
            return neg ? -v : v;
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> json_to_double(const Json& j) {
    if (j.is_boolean())
        return j.get<bool>() ? 1.0 : 0.0;
    if (j.is_number())
        return j.get<double>();
    return std::nullopt;
}

bool json_truthy(const Json& j) {
    return !core::json_falsy(j);
}

LoadedSettings load_settings(const fs::path& path) {
    LoadedSettings out{DEFAULTS, std::nullopt};
    Json& data = out.data;
    std::error_code ec;
    if (!fs::exists(path, ec))
        return out;  // a first start: the defaults, no warning

    std::int64_t v = 3;
    try {
        auto parsed = core::read_json_file(path);
        if (!parsed)
            throw LoadFailure(parsed.error());
        const Json& stored = parsed.value();
        if (!stored.is_object())
            throw LoadFailure("the top-level value is a " + std::string(stored.type_name()) +
                              ", not an object");
        Json bee = data["bee"];
        auto sb = stored.find("bee");
        merge_bee(bee, sb == stored.end() || core::json_falsy(*sb) ? Json::object() : *sb);
        for (auto it = stored.begin(); it != stored.end(); ++it) data[it.key()] = it.value();
        data["bee"] = std::move(bee);
        v = format_version(data["cfg_ver"]);
    } catch (const std::exception& e) {
        std::string warning = std::string("อ่าน settings.json ไม่ได้ (") + e.what() + ")";
        if (core::copy_aside(path, ".broken"))
            warning += " — สำรองไฟล์เดิมไว้ที่ settings.json.broken";
        else
            core::never_replace(path);  // the only copy of what it holds
        out.error = warning;
        data = DEFAULTS;
        v = 3;
    }

    if (v < 2) {
        data["hotkey_toggle"] = "f5";
        data["hold_duration"] = 0.8;
    }
    if (v < 3) {
        data["region"] = nullptr;
        data["cfg_ver"] = 3;
    }
    return out;
}

Json load_settings() {
    auto loaded = load_settings(SETTINGS_PATH);
    if (loaded.error && !SETTINGS_LOAD_ERROR)
        SETTINGS_LOAD_ERROR = loaded.error;
    return std::move(loaded.data);
}

std::string settings_text(const Json& data) {
    core::JsonStyle style;
    style.indent = 2;
    style.newline = "\r\n";
    return core::dump_json(data, style);
}

core::Result<void> save_settings(const Json& data, const fs::path& path) {
    // Replacing by rename would also replace a file the user made read-only on
    // purpose; writing in place would not, so neither does this.
    std::error_code ec;
    if (fs::exists(path, ec) && !core::file_writable(path))
        return core::fail("cannot write " + core::path_to_utf8(path) + ": " + std::strerror(EACCES));
    const std::string text = settings_text(data);
    auto r = core::atomic_write(path, text);
    if (r.ok() || !fs::exists(path, ec) || core::folder_writable(path.parent_path()) ||
        core::is_never_replaced(path))
        return r;
    // A folder that takes no new file but holds a writable settings.json: the
    // rename cannot work there, and writing in place is the only way the change
    // survives the program.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out)
        return core::fail("cannot write " + path.string());
    return {};
}

core::Result<void> save_settings(const Json& data) {
    return save_settings(data, SETTINGS_PATH);
}

Settings::Settings(Json data) : data_(std::move(data)) {
    if (!data_.is_object())
        data_ = Json::object();
}

Json Settings::snapshot() const {
    std::lock_guard lock(m_);
    return data_;
}

void Settings::replace(Json data) {
    std::lock_guard lock(m_);
    data_ = data.is_object() ? std::move(data) : Json::object();
}

bool Settings::contains(const std::string& key) const {
    std::lock_guard lock(m_);
    return data_.contains(key);
}

std::optional<Json> Settings::get(const std::string& key) const {
    std::lock_guard lock(m_);
    auto it = data_.find(key);
    if (it == data_.end())
        return std::nullopt;
    return *it;
}

Json Settings::value(const std::string& key, const Json& fallback) const {
    auto v = get(key);
    return v ? *v : fallback;
}

void Settings::set(const std::string& key, Json value) {
    std::lock_guard lock(m_);
    data_[key] = std::move(value);
}

bool Settings::get_bool(const std::string& key, bool fallback) const {
    auto v = get(key);
    return v ? json_truthy(*v) : fallback;
}

std::int64_t Settings::get_int(const std::string& key, std::int64_t fallback) const {
    auto v = get(key);
    if (!v)
        return fallback;
    return json_to_int(*v).value_or(fallback);
}

double Settings::get_double(const std::string& key, double fallback) const {
    auto v = get(key);
    if (!v)
        return fallback;
    auto d = json_to_double(*v);
    return d && std::isfinite(*d) ? *d : fallback;
}

std::string Settings::get_string(const std::string& key, const std::string& fallback) const {
    auto v = get(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

}  // namespace shell
