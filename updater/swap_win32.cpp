// The swap on Windows: a batch script in the temporary folder that the
// command shell runs, detached, once the program has quit (a running
// program's files cannot be replaced there). Its text and its checks are in
// updater/swap_script.cpp.

#include "core/files.h"
#include "platform/process.h"
#include "updater/internal.h"
#include "updater/swap_helper.h"
#include "updater/swap_script.h"
#include "updater/updater.h"

namespace updater::detail {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) { return core::path_to_utf8(p); }

fs::path program_folder(const ApplyOptions& options) {
    return options.program_dir.empty() ? _base_dir() : options.program_dir;
}

fs::path program_file(const ApplyOptions& options) {
    return options.start_exe.empty() ? core::executable_path() : options.start_exe;
}

}  // namespace

core::Result<void> _check_swap_paths(const fs::path& temp_root, const ApplyOptions& options) {
    std::error_code ec;
    for (const fs::path& p : {temp_root / SWAP_SCRIPT_NAME, fs::absolute(program_folder(options), ec),
                              fs::absolute(program_file(options), ec)})
        if (auto ok = check_script_path(utf8(p)); !ok)
            return ok;
    return {};
}

core::Result<void> _launch_swap(const fs::path& staging, const std::vector<std::string>& deletions,
                                const LogFn& log, const ApplyOptions& options) {
    std::error_code ec;
    fs::path full_staging = fs::absolute(staging, ec);
    fs::path program = program_folder(options);
    fs::path start = program_file(options);

    SwapScriptPaths paths;
    paths.staging = utf8(full_staging);
    paths.app_dir = utf8(fs::absolute(program, ec));
    paths.tmp = utf8(full_staging.parent_path());
    paths.executable = utf8(fs::absolute(start, ec));
    for (const auto& d : deletions) {
        if (auto rel = _safe_rel(core::Json(d)))
            paths.deletions.push_back(*rel);
        else
            log(std::string(msg::DELETION_SKIPPED) + printable(d));
    }
    auto text = swap_script_text(paths);
    if (!text)
        return core::fail(text.error());

    // The copy goes over the whole program folder: the user's files that the
    // archive holds are taken out of it first.
    auto kept = drop_user_data(full_staging);
    if (!kept)
        return core::fail(kept.error());
    for (const auto& rel : kept.value()) log(std::string(msg::USER_DATA_KEPT) + printable(rel));

    fs::path root = options.temp_root.empty() ? fs::temp_directory_path(ec) : options.temp_root;
    if (ec)
        return core::fail("cannot find the temporary folder: " + ec.message());
    fs::path script = root / SWAP_SCRIPT_NAME;
    // The shell expands the script's own path in its last line.
    if (auto ok = check_script_path(utf8(script)); !ok)
        return ok;
    // Written whole or not at all; whatever is at the fixed name (an older
    // script, a link) is replaced, never written through.
    if (auto written = core::atomic_write(script, text.value(), core::Links::not_followed); !written)
        return core::fail(written.error());

    log(msg::READY);
    auto started = platform::start_detached_script(script);
    if (!started)
        return core::fail(started.error());
    if (options.helper_started)
        options.helper_started(started.value());
    return {};
}

}  // namespace updater::detail

namespace updater {

// The script does the swap here; the program has no helper mode of its own.
bool is_swap_helper_call(int, char**) {
    return false;
}

int run_swap_helper(int, char**) {
    return SWAP_REFUSED;
}

}  // namespace updater
