// The update manifest reader on any body, then what the update check and the
// apply step read of a manifest: its version against ours, and its delete list.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "updater/internal.h"
#include "updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = updater::detail::read_manifest(body);
    if (!manifest) return 0;
    if (!manifest->is_object() || !manifest->contains("version")) std::abort();
    const core::Json local = "2.2.36";
    const bool newer = updater::is_newer(*manifest, local);
    const bool older = updater::is_newer(local, *manifest);
    if (newer && older) std::abort();
    (void)updater::detail::text_form((*manifest)["version"]);
    if (auto it = manifest->find("delete"); it != manifest->end() && it->is_array()) {
        for (const auto& entry : *it) {
            auto rel = updater::detail::_safe_rel(entry);
            if (!rel) continue;
            // A path that passed may never climb out or name the user's data.
            if (rel->empty() || rel->front() == '/' || updater::detail::is_user_data(*rel)) std::abort();
            for (const auto& part : std::filesystem::path(*rel))
                if (part == "..") std::abort();
            (void)updater::detail::printable(*rel);
        }
    }
    return 0;
}
