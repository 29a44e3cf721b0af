#include "wave_tool/fields.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core/numeric.h"
#include "platform/monitors.h"
#include "shell/settings.h"
#include "wave_engine/settings_read.h"

namespace wave_tool {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether s is sign? (digits [. digits?] | . digits) ([eE] sign? digits)?
bool decimal_shape(std::string_view s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && digit(s[i])) ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

}  // namespace

MonitorSource screen_monitors() {
    return [] { return platform::list_monitors(); };
}

std::optional<double> parse_real_field(std::string_view text) {
    std::string_view s = trim(text);
    if (!decimal_shape(s)) return std::nullopt;
    // from_chars takes no leading plus sign.
    if (s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // A value too small for a double reads as zero, as any decimal reader
        // rounds it; one too large is no finite number.
        std::string copy(s);
        errno = 0;
        double r = std::strtod(copy.c_str(), nullptr);
        if (!std::isfinite(r) || std::fabs(r) >= 1.0) return std::nullopt;
        v = r;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int64_t> parse_int_field(std::string_view text) {
    std::string_view s = trim(text);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (!digit(c)) return std::nullopt;
    std::string digits = neg ? "-" + std::string(s) : std::string(s);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::optional<std::string> parse_key_field(std::string_view text) {
    std::string out(trim(text));
    if (out.empty()) return std::nullopt;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const char* field_label(std::string_view key) {
    static const std::pair<const char*, const char*> labels[] = {
        {"hold_duration", "กด E ค้างก่อนเริ่ม (วินาที)"},
        {"val_min", "ความสว่างตัวอักษรขั้นต่ำ (0-255)"},
        {"sat_max", "ความอิ่มสีสูงสุด (0-255)"},
        {"key_delay_min", "หน่วงระหว่างปุ่ม-ต่ำสุด (วินาที)"},
        {"key_delay_max", "หน่วงระหว่างปุ่ม-สูงสุด (วินาที)"},
        {"max_wave_secs", "เวลาทั้งเวฟต้องไม่เกิน (วินาที)"},
        {"loop_delay", "ดีเลย์ต่อรอบ (วินาที)"},
        {"hold_key", "ปุ่มที่กดค้าง (start key)"},
        {"after_delay", "หน่วงก่อนกดเริ่มใหม่ (วินาที)"},
        {"idle_retry_secs", "กด E ซ้ำถ้าคลื่นหายเกิน (วินาที)"},
    };
    for (const auto& [k, label] : labels)
        if (key == k) return label;
    throw std::out_of_range("no field " + std::string(key));
}

std::string range_error_text(std::string_view key) {
    const auto* r = wave_engine::setting_range(key);
    if (!r) return NUMBER_ERROR_TEXT;
    return std::string(NUMBER_ERROR_TEXT) + "\n" + field_label(key) + ": " + wave_engine::range_text(*r, " ถึง ");
}

std::optional<std::string> real_field_error(std::string_view key, std::string_view text) {
    auto v = parse_real_field(text);
    if (!v) return NUMBER_ERROR_TEXT;
    const auto* r = wave_engine::setting_range(key);
    if (r && !wave_engine::in_range(*r, *v)) return range_error_text(key);
    return std::nullopt;
}

std::optional<std::string> whole_field_error(std::string_view key, std::string_view text) {
    auto v = parse_int_field(text);
    if (!v) return NUMBER_ERROR_TEXT;
    const auto* r = wave_engine::setting_range(key);
    if (r && !wave_engine::in_range(*r, static_cast<double>(*v))) return range_error_text(key);
    return std::nullopt;
}

std::optional<std::string> start_key_error(std::string_view text) {
    auto key = parse_key_field(text);
    if (!key || !wave_engine::known_start_key(*key)) return START_KEY_ERROR_TEXT;
    return std::nullopt;
}

std::string seed_text(const core::Json& value) {
    switch (value.type()) {
        case core::Json::value_t::string:
            return value.get<std::string>();
        case core::Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case core::Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case core::Json::value_t::number_float:
            return core::float_text(value.get<double>());
        case core::Json::value_t::null:
            // Nothing stored: an empty field, which a start then refuses.
            return "";
        default:
            return core::dump_json(value);
    }
}

StoredRegion read_region(const core::Json& value) {
    StoredRegion out;
    if (value.is_null() || (value.is_object() && value.empty())) return out;
    if (!value.is_object()) {
        out.malformed = true;
        return out;
    }
    int f[4] = {0, 0, 0, 0};
    const char* names[4] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto it = value.find(names[i]);
        if (it == value.end() || !it->is_number_integer()) {
            out.malformed = true;
            return out;
        }
        // Unsigned JSON integers beyond the signed range are no screen coordinate.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) {
            out.malformed = true;
            return out;
        }
        auto v = it->get<std::int64_t>();
        if (v < INT_MIN || v > INT_MAX) {
            out.malformed = true;
            return out;
        }
        f[i] = static_cast<int>(v);
    }
    out.region = Region{f[0], f[1], f[2], f[3]};
    return out;
}

std::string region_size_at(const Region& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " @ (" + std::to_string(r.left) + "," +
           std::to_string(r.top) + ")";
}

std::string region_text(const std::optional<Region>& r) {
    if (!r) return "พื้นที่จับภาพ: อัตโนมัติ (กลางจอด้านล่าง)";
    return "พื้นที่: " + region_size_at(*r);
}

std::string result_region_text(const std::optional<Region>& r) {
    if (!r) return "พื้นที่แจ้งผล: ยังไม่ได้เลือก (ไม่บังคับ)";
    return "แจ้งผล: " + region_size_at(*r);
}

Region auto_band(const Monitor& m) {
    // Each product is taken in double precision and cut toward zero, so a
    // height of 1440 gives 1007 (1440 * 0.7 lies just under 1008).
    auto part = [](int v, double f) { return static_cast<int>(core::trunc_int(static_cast<double>(v) * f)); };
    return Region{m.left + part(m.width, 0.2), m.top + part(m.height, 0.7), part(m.width, 0.6),
                  part(m.height, 0.26)};
}

core::Result<Region> auto_region(int monitor_idx, const MonitorSource& source) {
    auto list = source();
    if (!list) return core::fail(list.error());
    const auto& mons = list.value();
    int n = static_cast<int>(mons.size());
    if (n == 0) return core::fail("the display lists no monitor");
    if (n == 1) return auto_band(mons[0]);
    int idx = (monitor_idx > 0 && monitor_idx < n) ? monitor_idx : 1;
    return auto_band(mons[static_cast<std::size_t>(idx)]);
}

Region auto_region(int monitor_idx) {
    auto r = auto_region(monitor_idx, screen_monitors());
    if (!r) throw std::runtime_error(r.error());
    return r.value();
}

std::string monitor_label(int index, const Monitor& m) {
    std::string label = "จอ " + std::to_string(index) + " — " + std::to_string(m.width) + "x" +
                        std::to_string(m.height);
    if (m.is_primary) label += " (หลัก)";
    return label;
}

std::vector<MonitorEntry> monitor_entries(const MonitorSource& source) {
    std::vector<MonitorEntry> out;
    bool failed = false;
    try {
        auto list = source();
        if (!list) {
            failed = true;
        } else {
            const auto& mons = list.value();
            for (std::size_t i = 1; i < mons.size(); ++i) {
                int idx = static_cast<int>(i);
                out.push_back(MonitorEntry{idx, monitor_label(idx, mons[i]), mons[i]});
            }
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed || out.empty()) out.push_back(MonitorEntry{1, "จอ 1", std::nullopt});
    return out;
}

std::optional<int> read_monitor_index(const std::optional<core::Json>& value) {
    if (!value) return 1;
    if (value->is_boolean() || value->is_null()) return std::nullopt;
    auto n = shell::json_to_int(*value);
    if (!n || *n < INT_MIN || *n > INT_MAX) return std::nullopt;
    return static_cast<int>(*n);
}

}  // namespace wave_tool
