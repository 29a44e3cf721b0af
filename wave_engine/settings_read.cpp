#include "wave_engine/settings_read.h"

#include <cmath>

namespace wave_engine {

namespace {

const core::Json& need(const core::Json& s, const std::string& key) {
    if (!s.is_object()) throw SettingsError("settings: the copy is not a map");
    auto it = s.find(key);
    if (it == s.end()) throw SettingsError("settings: '" + key + "' is missing");
    return *it;
}

double as_double(const core::Json& v, const std::string& key) {
    if (!v.is_number()) throw SettingsError("settings: '" + key + "' is not a number: " + core::dump_json(v));
    double d = v.get<double>();
    if (!std::isfinite(d)) throw SettingsError("settings: '" + key + "' is not a finite number");
    return d;
}

}  // namespace

double req_double(const core::Json& s, const std::string& key) { return as_double(need(s, key), key); }

double get_double(const core::Json& s, const std::string& key, double fallback) {
    if (!s.is_object()) return fallback;
    auto it = s.find(key);
    return it == s.end() ? fallback : as_double(*it, key);
}

int req_int(const core::Json& s, const std::string& key) {
    const core::Json& v = need(s, key);
    if (v.is_number_integer() || v.is_number_unsigned()) {
        auto i = v.get<long long>();
        if (i < -1000000000LL || i > 1000000000LL) throw SettingsError("settings: '" + key + "' is out of range");
        return static_cast<int>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 1e9) return static_cast<int>(d);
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
