// Applying an update on Windows is not built yet: the download, the staging
// and the swap come with the Windows program. Until then the check still
// tells whether a newer version exists, and applying says that it cannot.

#include <cstdlib>

#include "core/sha256.h"
#include "updater/internal.h"
#include "updater/swap_helper.h"
#include "updater/updater.h"

namespace updater {

namespace detail {

core::Result<std::string> _sha256(const std::filesystem::path& path) { return core::sha256_file(path); }

void _clear_env(const char* name) { (void)_putenv_s(name, ""); }  // an empty value removes it

}  // namespace detail

core::Result<bool> download_and_apply(const std::string&, const UpdateManifest&, const LogFn&, const ApplyOptions&) {
    return core::fail("this build cannot install updates on Windows yet");
}

// Nothing starts the helper mode on Windows, where a swap script will do its work.
bool is_swap_helper_call(int, char**) { return false; }
int run_swap_helper(int, char**) { return SWAP_REFUSED; }

}  // namespace updater
