#pragma once
// The settings store: one JSON object kept as settings.json in the program
// folder, held in memory as one map that the shell and every tool share.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace shell {

// The defaults in file order; nothing changes them.
extern const core::Json DEFAULTS;

// settings.json in the program folder, fixed when the program starts.
extern const std::filesystem::path SETTINGS_PATH;

// None, or the warning text of a load that could not read the file. Set at most
// once per process, by load_settings, on the Tk thread.
extern std::optional<std::string> SETTINGS_LOAD_ERROR;

struct LoadedSettings {
    core::Json data;                   // always an object
    std::optional<std::string> error;  // the warning when the file was unreadable
};

// Reads the settings file at path: the defaults, the file laid over them one
// level deep (the "bee" object member by member), then the format migrations.
// Whatever the file holds, this never fails: an unreadable file gives the pure
// defaults, a copy of it beside itself as settings.json.broken and a warning.
// It never writes the settings file itself.
LoadedSettings load_settings(const std::filesystem::path& path);
// The same for SETTINGS_PATH; also sets SETTINGS_LOAD_ERROR.
core::Json load_settings();

// The exact text of a settings file for data: two-space indentation, CR LF line
// ends, no line break after the closing brace.
std::string settings_text(const core::Json& data);

// Writes data to path through a temporary file and a rename, so a failed write
// never leaves a file cut short. A file the user made read-only is left alone.
core::Result<void> save_settings(const core::Json& data, const std::filesystem::path& path);
core::Result<void> save_settings(const core::Json& data);

// Conversions with the reading rules that hand-edited values meet.

// The integer a value stands for: true 1, false 0, a whole number itself, a real
// cut toward zero, a text holding a decimal whole number (optional sign, blanks
// around it). Nothing for anything else (null, other texts, lists, objects,
// non-finite reals). Values beyond the 64-bit range saturate.
std::optional<std::int64_t> json_to_int(const core::Json& j);
// The number a value stands for (numbers and booleans only).
std::optional<double> json_to_double(const core::Json& j);
// The truth of a value: everything but null, false, 0, "", [] and {}.
bool json_truthy(const core::Json& j);

// The one settings map of the program, shared by the Tk thread and the tools'
// workers. Every access takes the lock; a worker that wants a stable view for a
// run takes a snapshot and never saves it.
class Settings {
  public:
    Settings() : data_(core::Json::object()) {}
    explicit Settings(core::Json data);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // A copy of the whole map, taken under the lock.
    core::Json snapshot() const;
    void replace(core::Json data);

    bool contains(const std::string& key) const;
    // The stored value, or nothing while the key is absent.
    std::optional<core::Json> get(const std::string& key) const;
    // The stored value, or fallback while the key is absent.
    core::Json value(const std::string& key, const core::Json& fallback) const;
    // Sets a key; a new key goes after every existing one.
    void set(const std::string& key, core::Json value);

    // Typed reads. A value of the wrong type reads as the fallback.
    bool get_bool(const std::string& key, bool fallback) const;  // truth of the value
    std::int64_t get_int(const std::string& key, std::int64_t fallback) const;
    double get_double(const std::string& key, double fallback) const;
    std::string get_string(const std::string& key, const std::string& fallback) const;

  private:
    mutable std::mutex m_;
    core::Json data_;
};

}  // namespace shell
