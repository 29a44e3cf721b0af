// The settings reader on any file content: it must never fail, always give an
// object, and what it gives must be written and read back unchanged.

#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "shell/settings.h"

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
    for (const auto& [key, value] : loaded.data.items()) {
        (void)key;
        (void)shell::json_to_int(value);
        (void)shell::json_to_double(value);
        (void)shell::json_truthy(value);
    }
    return 0;
}
