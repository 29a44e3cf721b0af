#pragma once
// Typed reads from a run's settings copy. A value read "by key" must be there;
// a missing key or a value of the wrong type is an error that names the key,
// so a hand-edited settings file ends the run with one clear line instead of
// a silent misreading.

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/region.h"

namespace wave_engine {

// Thrown for a missing or mistyped setting.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Numbers: integers and reals (not booleans, not texts).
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
