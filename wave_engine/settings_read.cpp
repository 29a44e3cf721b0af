#include "wave_engine/settings_read.h"

#include <cmath>
#include <cstdio>

#include "platform/keys.h"

namespace wave_engine {

namespace {

const core::Json& need(const core::Json& s, const std::string& key) {
    if (!s.is_object()) throw SettingsError("settings: the copy is not a map");
    auto it = s.find(key);
    if (it == s.end()) throw SettingsError("settings: '" + key + "' is missing");
    return *it;
}

[[noreturn]] void out_of_range(const std::string& key, const core::Json& shown) {
    const SettingRange* r = setting_range(key);
    throw SettingsError("settings: '" + key + "' is out of range" + (r ? " (" + range_text(*r) + ")" : "") + ": " +
                        core::dump_json(shown));
}

void check_range(const std::string& key, double v, const core::Json& shown) {
    const SettingRange* r = setting_range(key);
    if (r && !in_range(*r, v)) out_of_range(key, shown);
}

double as_double(const core::Json& v, const std::string& key) {
    if (!v.is_number()) throw SettingsError("settings: '" + key + "' is not a number: " + core::dump_json(v));
    double d = v.get<double>();
    if (!std::isfinite(d)) throw SettingsError("settings: '" + key + "' is not a finite number");
    check_range(key, d, v);
    return d;
}

std::string shortest(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace

const std::vector<SettingRange>& SETTING_RANGES() {
    // Seconds: what a player could want, with room to spare. A key gap or a
    // pass delay of seconds already loses every wave of 7 s; an idle time of 0
    // or less switches idle recovery off, so negative values stay valid there.
    static const std::vector<SettingRange> ranges = {
        {"val_min", true, 0, 255},           {"sat_max", true, 0, 255},
        {"hold_duration", false, 0, 10},     {"key_delay_min", false, 0, 2},
        {"key_delay_max", false, 0, 2},      {"max_wave_secs", false, 0, 60},
        {"loop_delay", false, 0, 5},         {"after_delay", false, 0, 10},
        {"idle_retry_secs", false, -600, 600}, {"result_watch_secs", false, 0, 60},
        {"settle_secs", false, 0, 10},
    };
    return ranges;
}

const SettingRange* setting_range(std::string_view key) {
    for (const auto& r : SETTING_RANGES())
        if (key == r.key) return &r;
    return nullptr;
}

std::string range_text(const SettingRange& r, const std::string& to) { return shortest(r.lo) + to + shortest(r.hi); }

bool in_range(const SettingRange& r, double v) { return v >= r.lo && v <= r.hi; }

bool known_start_key(std::string_view name) { return platform::find_key(name).has_value(); }

void check_run_settings(const core::Json& s) {
    if (!s.is_object()) throw SettingsError("settings: the copy is not a map");
    for (const auto& r : SETTING_RANGES()) {
        auto it = s.find(r.key);
        if (it == s.end()) continue;
        if (r.whole)
            (void)req_int(s, r.key);
        else
            (void)as_double(*it, r.key);
    }
    auto key = s.find("hold_key");
    if (key != s.end() && key->is_string() && !known_start_key(key->get<std::string>()))
        throw SettingsError("settings: 'hold_key' is no key the key injector knows: " + core::dump_json(*key));
}

double req_double(const core::Json& s, const std::string& key) { return as_double(need(s, key), key); }

double get_double(const core::Json& s, const std::string& key, double fallback) {
    if (!s.is_object()) return fallback;
    auto it = s.find(key);
    return it == s.end() ? fallback : as_double(*it, key);
}

int req_int(const core::Json& s, const std::string& key) {
    const core::Json& v = need(s, key);
    if (v.is_number_integer()) {
        // An unsigned value beyond the signed range would read back negative.
        if (v.is_number_unsigned() && v.get<unsigned long long>() > 1000000000ULL) out_of_range(key, v);
        auto i = v.get<long long>();
        if (i < -1000000000LL || i > 1000000000LL) out_of_range(key, v);
        check_range(key, static_cast<double>(i), v);
        return static_cast<int>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 1e9) {
            check_range(key, d, v);
            return static_cast<int>(d);
        }
    }
    throw SettingsError("settings: '" + key + "' is not a whole number: " + core::dump_json(v));
}

bool req_flag(const core::Json& s, const std::string& key) { return !core::json_falsy(need(s, key)); }

bool get_flag(const core::Json& s, const std::string& key, bool fallback) {
    if (!s.is_object()) return fallback;
    auto it = s.find(key);
    return it == s.end() ? fallback : !core::json_falsy(*it);
}

std::string req_string(const core::Json& s, const std::string& key) {
    const core::Json& v = need(s, key);
    if (!v.is_string()) throw SettingsError("settings: '" + key + "' is not a text: " + core::dump_json(v));
    return v.get<std::string>();
}

std::optional<platform::Region> region_from_json(const core::Json& v, const std::string& key) {
    if (core::json_falsy(v)) return std::nullopt;
    if (!v.is_object()) throw SettingsError("settings: '" + key + "' is not a region: " + core::dump_json(v));
    platform::Region r;
    int* fields[] = {&r.left, &r.top, &r.width, &r.height};
    const char* names[] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto it = v.find(names[i]);
        if (it == v.end() || !(it->is_number_integer() || it->is_number_unsigned()))
            throw SettingsError("settings: '" + key + "' has no whole-number " + names[i] + ": " +
                                core::dump_json(v));
        auto n = it->get<long long>();
        if (n < -1000000000LL || n > 1000000000LL)
            throw SettingsError("settings: '" + key + "' has " + names[i] + " out of range");
        *fields[i] = static_cast<int>(n);
    }
    return r;
}

core::Json region_to_json(const platform::Region& r) {
    core::Json j = core::Json::object();
    j["left"] = r.left;
    j["top"] = r.top;
    j["width"] = r.width;
    j["height"] = r.height;
    return j;
}

}  // namespace wave_engine
