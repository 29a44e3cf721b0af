#include <cctype>
#include <cstdio>
#include <memory>

#include "core/files.h"
#include "core/sha256.h"
#include "updater/http.h"
#include "updater/internal.h"
#include "updater/stage_os.h"
#include "updater/updater.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BLOCK = 65536;
constexpr std::int64_t MB = 1048576;

bool has_control_char(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (unsigned char c : s)
        if (!std::isxdigit(c)) return false;
    return true;
}

// What the apply step takes from the manifest, every field checked for its
// type before anything is made or fetched.
struct Plan {
    std::string archive_name = "update.zip";
    std::string digest;  // lower case
    std::vector<std::string> deletions;
};

core::Result<Plan> read_plan(const UpdateManifest& m) {
    Plan plan;
    if (!m.is_object()) return core::fail(std::string(msg::BAD_MANIFEST) + "version.json");
    if (m.contains("zip")) {
        const auto& z = m["zip"];
        if (!z.is_string() || z.get<std::string>().empty() || has_control_char(z.get<std::string>()))
            return core::fail(std::string(msg::BAD_MANIFEST) + "zip");
        plan.archive_name = z.get<std::string>();
    }
    // An archive whose digest is not given cannot be trusted: refuse it rather
    // than stage unverified code.
    if (!m.contains("sha256") || m["sha256"].is_null()) return core::fail(msg::DIGEST_MISSING);
    const auto& d = m["sha256"];
    if (!d.is_string()) return core::fail(std::string(msg::BAD_MANIFEST) + "sha256");
    plan.digest = d.get<std::string>();
    if (!is_hex64(plan.digest)) return core::fail(msg::DIGEST_MISSING);
    for (char& c : plan.digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m.contains("delete")) {
        const auto& del = m["delete"];
        if (del.is_array()) {
            for (const auto& e : del) {
                if (!e.is_string()) return core::fail(std::string(msg::BAD_MANIFEST) + "delete");
                plan.deletions.push_back(e.get<std::string>());
            }
        } else if (!del.is_null() && !(del.is_boolean() && !del.get<bool>())) {
            // A text here would be read letter by letter as names to delete.
            return core::fail(std::string(msg::BAD_MANIFEST) + "delete");
        }
    }
    return plan;
}

// Streams the archive into path. Progress counts the body in blocks of 65536
// bytes, whatever sizes the transfer hands over, so the lines come out the
// same on every connection.
core::Result<void> download(const std::string& url, const fs::path& path, const LogFn& log,
                            const NetOptions& net) {
    auto file = detail::NewFile::create(path, 0600);
    if (!file) return core::fail(file.error());
    detail::NewFile& out = file.value();

    std::string block;
    block.reserve(BLOCK);
    std::int64_t total = 0, done = 0, next = 10;
    auto emit = [&](std::size_t n) -> core::Result<void> {
        if (auto w = out.write(block.data(), n); !w) return w;
        block.erase(0, n);
        done += static_cast<std::int64_t>(n);
        if (total != 0) {
            std::int64_t pct = done * 100 / total;
            if (pct >= next) {
                log(std::string(msg::DOWNLOADED) + std::to_string(pct) + "% (" +
                    std::to_string(done / MB) + "/" + std::to_string(total / MB) + " MB)");
                next = pct / 10 * 10 + 10;
            }
        }
        return {};
    };

    detail::HttpRequest req;
    req.url = url;
    req.total_secs = net.archive_total_secs;
    req.max_bytes = net.max_archive_bytes;
    auto got = detail::https_get(req, net, [&](std::string_view chunk, std::int64_t length) {
        total = length;
        while (!chunk.empty()) {
            std::size_t take = std::min(chunk.size(), BLOCK - block.size());
            block.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (block.size() == BLOCK)
                if (auto r = emit(BLOCK); !r) return r;
        }
        return core::Result<void>{};
    });
    if (!got) return got;
    if (!block.empty())
        if (auto r = emit(block.size()); !r) return r;
    return out.finish(true);
}

core::Result<bool> apply(const std::string& base_url, const UpdateManifest& manifest,
                         const LogFn& log, const ApplyOptions& options) {
    auto planned = read_plan(manifest);
    if (!planned) return core::fail(planned.error());
    const Plan& plan = planned.value();
    std::string base = detail::_norm(base_url);
    if (!detail::is_https_url(base))
        return core::fail(std::string(msg::DOWNLOAD_FAILED) + "only https addresses are allowed");

    std::error_code ec;
    fs::path root = options.temp_root.empty() ? fs::temp_directory_path(ec) : options.temp_root;
    if (ec) return core::fail("cannot find the temporary folder: " + ec.message());
    if (auto named = detail::_check_swap_paths(root, options); !named) return core::fail(named.error());
    auto made = core::make_unique_folder(root, "quorvane_upd_");
    if (!made) return core::fail(made.error());
    const fs::path tmp = made.value();
    fs::path archive = tmp / "update.zip";
    fs::path staging = tmp / "staging";
    // A failed apply leaves its folder but not what it fetched or unpacked:
    // an archive may be as large as the download cap, and every attempt
    // would add one.
    struct DropOnFailure {
        const fs::path& archive;
        const fs::path& staging;
        bool keep = false;
        ~DropOnFailure() {
            if (keep) return;
            std::error_code e;
            fs::remove(archive, e);
            fs::remove_all(staging, e);
        }
    } drop{archive, staging};

    log(std::string(msg::DOWNLOADING) + plan.archive_name + " ...");
    try {
        auto got = download(base + "/" + plan.archive_name, archive, log, options.net);
        if (!got) return core::fail(std::string(msg::DOWNLOAD_FAILED) + got.error());
    } catch (const std::exception& e) {
        // The log callback may throw while it writes a progress line.
        return core::fail(std::string(msg::DOWNLOAD_FAILED) + e.what());
    }

    auto digest = detail::_sha256(archive);
    if (!digest) return core::fail(digest.error());
    if (digest.value() != plan.digest) return core::fail(msg::DIGEST_MISMATCH);
    log(msg::DIGEST_OK);

    if (!fs::create_directories(staging, ec) && ec)
        return core::fail("cannot create " + core::path_to_utf8(staging) + ": " + ec.message());
    detail::StageLimits limits;
    limits.max_members = options.max_members;
    limits.max_unpacked_bytes = options.max_unpacked_bytes;
    if (auto staged = detail::stage_archive(archive, staging, limits); !staged)
        return core::fail(staged.error());
    // Unpacked, the archive is needed no more, whatever the swap does.
    fs::remove(archive, ec);

    if (auto launched = detail::_launch_swap(staging, plan.deletions, log, options); !launched)
        return core::fail(launched.error());
    drop.keep = true;
    return true;
}

}  // namespace

namespace detail {

core::Result<std::string> _sha256(const fs::path& path) { return core::sha256_file(path); }

}  // namespace detail

core::Result<bool> download_and_apply(const std::string& base_url, const UpdateManifest& manifest,
                                      const LogFn& log, const ApplyOptions& options) {
    // The packaged edition touches nothing: no log line, no folder, no request.
    if (is_packaged_edition()) return core::fail(msg::PACKAGED_REFUSAL);
    try {
        LogFn out = log ? log : LogFn([](const std::string& line) {
            std::fputs((line + "\n").c_str(), stdout);
        });
        return apply(base_url, manifest, out, options);
    } catch (const std::exception& e) {
        return core::fail(e.what());
    } catch (...) {
        return core::fail("unknown error");
    }
}

}  // namespace updater
