#pragma once
// The wave-QTE tab's rules that need no window: the strict number parser of
// its fields, the text a setting is shown with, stored regions, the automatic
// capture band of a monitor and the monitor chooser's entries.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/region.h"

namespace wave_tool {

using platform::Monitor;
using platform::Region;

// Reads the monitor list: entry 0 the whole desktop, then one per monitor.
using MonitorSource = std::function<core::Result<std::vector<Monitor>>()>;
// The display's own list.
MonitorSource screen_monitors();

// A decimal number as typed: blanks around it allowed, an optional sign,
// digits with an optional fraction and exponent. Nothing that is not finite
// ("nan", "inf", "1e999"), no hexadecimal, no thousands separators.
std::optional<double> parse_real_field(std::string_view text);
// A whole number as typed: blanks around it, an optional sign, digits only
// ("150.0" and "1e2" are refused), within the 64-bit range.
std::optional<std::int64_t> parse_int_field(std::string_view text);
// The start key as stored: blanks trimmed, lower-cased; none when nothing is left.
std::optional<std::string> parse_key_field(std::string_view text);

// The label of a field of the tab or of its advanced dialog.
const char* field_label(std::string_view key);

// The texts of the error box that refuses a field (title "ผิดพลาด").
inline constexpr const char* FIELD_ERROR_TITLE = "ผิดพลาด";
inline constexpr const char* NUMBER_ERROR_TEXT = "กรอกตัวเลขให้ถูกต้อง";
inline constexpr const char* START_KEY_ERROR_TEXT = "กรอกชื่อปุ่มเริ่มให้ถูกต้อง (เช่น e, f, space, f1)";
// "กรอกตัวเลขให้ถูกต้อง" with the field and its range on a second line, for a
// number that reads but lies outside the range the run takes.
std::string range_error_text(std::string_view key);

// Why a typed field cannot be stored: none when it can. A number must read
// and lie in the run's range for its key (shared with the run engine); the
// start key must be a name the key injector knows (its one table).
std::optional<std::string> real_field_error(std::string_view key, std::string_view text);
std::optional<std::string> whole_field_error(std::string_view key, std::string_view text);
std::optional<std::string> start_key_error(std::string_view text);

// The text a field starts with for a stored value: an integer in plain
// decimal, a real in its shortest form with ".0" on whole values, a text as it
// is, null as nothing; anything else in its JSON form.
std::string seed_text(const core::Json& value);

// How a stored region reads.
struct StoredRegion {
    std::optional<Region> region;  // none: not chosen
    bool malformed = false;        // held something that is no region (counts as not chosen)
};
// null and {} are "not chosen"; an object with the four integer members
// left, top, width, height is that region; anything else is malformed.
StoredRegion read_region(const core::Json& value);

// "พื้นที่: 320x110 @ (800,900)" and the automatic text.
std::string region_text(const std::optional<Region>& r);
std::string result_region_text(const std::optional<Region>& r);
// "320x110 @ (800,900)"
std::string region_size_at(const Region& r);

// The lower-middle band of a monitor: 20-80 % of its width, 70-96 % of its height.
Region auto_band(const Monitor& m);
// auto_band of monitor monitor_idx of the list (entry 0 the desktop); an index
// outside 1..n-1 takes monitor 1, and a list with only the desktop entry takes
// the desktop. An error when the list cannot be read or is empty.
core::Result<Region> auto_region(int monitor_idx, const MonitorSource& source);
// The same on the display's own list; throws std::runtime_error on failure.
Region auto_region(int monitor_idx = 1);

// One line of the monitor chooser.
struct MonitorEntry {
    int index = 1;  // the grabber's monitor index, from 1
    std::string label;
    std::optional<Monitor> mon;
    bool operator==(const MonitorEntry&) const = default;
};
// "จอ 2 — 2560x1440" with " (หลัก)" on the primary one.
std::string monitor_label(int index, const Monitor& m);
// Every monitor of the list but the desktop entry; the fallback entry
// (1, "จอ 1", none) is added when the list cannot be read, and stands alone
// when the list holds no monitor besides the desktop.
std::vector<MonitorEntry> monitor_entries(const MonitorSource& source);

// The monitor index a stored vesk_monitor stands for: absent 1, an integer as
// it is, a real cut toward zero, a text of decimal digits its number; none for
// anything else.
std::optional<int> read_monitor_index(const std::optional<core::Json>& value);

}  // namespace wave_tool
