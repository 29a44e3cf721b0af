#pragma once
// One https GET through libcurl, shared by the manifest check and the archive
// download. Internal to the updater.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "updater/updater.h"

namespace updater::detail {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value", besides the User-Agent
    long total_secs = 60;              // whole transfer
    std::int64_t max_bytes = 1 << 20;  // body cap
};

// Receives the body of a successful (2xx) final answer piece by piece, with
// the announced length (0 when the server gave none). An error stops the
// transfer and becomes its result.
using BodySink = std::function<core::Result<void>(std::string_view chunk, std::int64_t length)>;

// True when url starts with "https://" (the scheme in any case).
bool is_https_url(std::string_view url);

// Fetches url over https only (redirects too, at most ten), with the
// certificate verified, the User-Agent set, the time-outs and the body cap
// applied. Errors are short English texts from the transfer.
core::Result<void> https_get(const HttpRequest& req, const NetOptions& net, const BodySink& sink);

}  // namespace updater::detail
