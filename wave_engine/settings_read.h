#pragma once
// Typed reads from a run's settings copy. A value read "by key" must be there;
// a missing key or a value of the wrong type is an error that names the key,
// so a hand-edited settings file ends the run with one clear line instead of
// a silent misreading.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/region.h"

namespace wave_engine {

// Thrown for a missing or mistyped setting.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The range of each numeric setting of a run. The tab's fields refuse what
// lies outside, and the run reads nothing outside, so what saves is what runs
// and no sleep of a run is ever handed a value its clock cannot hold.
struct SettingRange {
    const char* key;
    bool whole;  // a whole number (val_min, sat_max); else seconds
    double lo, hi;
};
const std::vector<SettingRange>& SETTING_RANGES();
// The range of key, or none for a setting without one.
const SettingRange* setting_range(std::string_view key);
// "0 to 255", "0 to 0.5": the bounds in their shortest decimal form.
std::string range_text(const SettingRange& r, const std::string& to = " to ");
bool in_range(const SettingRange& r, double v);

// Whether a start key is one the key injector can press (its one name table).
bool known_start_key(std::string_view name);

// Checks every ranged setting present in s, and the start key, before a run
// begins: the first one that is out of range or unknown throws a SettingsError
// naming the key, the range and the value.
void check_run_settings(const core::Json& s);

// Numbers: integers and reals (not booleans, not texts). A ranged setting out
// of its range is an error too.
double req_double(const core::Json& s, const std::string& key);
double get_double(const core::Json& s, const std::string& key, double fallback);
// Whole numbers: integers, or reals with a whole value.
int req_int(const core::Json& s, const std::string& key);
// Switches: a missing key is an error; any value counts by its truth
// (null, false, 0, "" and empty containers are off).
bool req_flag(const core::Json& s, const std::string& key);
bool get_flag(const core::Json& s, const std::string& key, bool fallback);
std::string req_string(const core::Json& s, const std::string& key);

// A stored region: none for null or any empty value; an error for anything
// that is not an object of four whole numbers left, top, width, height.
std::optional<platform::Region> region_from_json(const core::Json& v, const std::string& key);
core::Json region_to_json(const platform::Region& r);

}  // namespace wave_engine
