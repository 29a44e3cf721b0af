// The settings reader on any file content: it must never fail, always give an
// object, and what it gives must be written and read back unchanged. The run's
// check of the same settings either passes or names a setting it refuses;
// what passes reads back inside the run's ranges.

#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "shell/settings.h"
#include "wave_engine/settings_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dir = fuzzsupport::scratch();
    const auto path = dir / "settings.json";
    fuzzsupport::empty_folder(dir);
    fuzzsupport::write_file(path, data, size);
    shell::LoadedSettings loaded = shell::load_settings(path);
    if (!loaded.data.is_object()) std::abort();
    const std::string text = shell::settings_text(loaded.data);
    if (!shell::save_settings(loaded.data, path)) std::abort();
    shell::LoadedSettings again = shell::load_settings(path);
    if (again.error || shell::settings_text(again.data) != text) std::abort();
    try {
        wave_engine::check_run_settings(loaded.data);
        for (const auto& r : wave_engine::SETTING_RANGES()) {
            if (!loaded.data.contains(r.key)) continue;
            double v = r.whole ? wave_engine::req_int(loaded.data, r.key) : wave_engine::req_double(loaded.data, r.key);
            if (!wave_engine::in_range(r, v)) std::abort();
        }
    } catch (const wave_engine::SettingsError&) {
    }
    for (const auto& [key, value] : loaded.data.items()) {
        (void)key;
        (void)shell::json_to_int(value);
        (void)shell::json_to_double(value);
        (void)shell::json_truthy(value);
    }
    return 0;
}
