// The update archive stager on any file: whatever it accepts lies inside the
// staging folder, as plain files and folders, and no larger than the limits.

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"
#include "updater/internal.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzzsupport::scratch();
    const fs::path zip = dir / "update.zip";
    const fs::path staging = dir / "staging";
    fuzzsupport::empty_folder(dir);
    fs::create_directories(staging);
    fuzzsupport::write_file(zip, data, size);
    updater::detail::StageLimits limits;
    limits.max_members = 64;
    limits.max_unpacked_bytes = 1 << 20;
    auto staged = updater::detail::stage_archive(zip, staging, limits);
    std::error_code ec;
    // Nothing is ever written beside the staging folder.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path() != zip && e.path() != staging) std::abort();
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(staging, ec)) {
        auto type = e.symlink_status(ec).type();
        if (type == fs::file_type::regular) total += e.file_size(ec);
        else if (type != fs::file_type::directory) std::abort();
    }
    if (!staged && !fs::is_empty(staging, ec)) std::abort();
    if (total > static_cast<std::uintmax_t>(limits.max_unpacked_bytes)) std::abort();
    return 0;
}
