#include "updater/http.h"

#include <curl/curl.h>

#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace updater::detail {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    CURL* curl = nullptr;
    const BodySink* sink = nullptr;
    std::int64_t max_bytes = 0;
    std::int64_t received = 0;
    std::optional<std::string> error;  // set when we stopped the transfer
};

bool status_ok(long status) { return status >= 200 && status <= 299; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Nothing may unwind through libcurl's C frames.
    try {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!status_ok(status)) {
            t->error = "HTTP " + std::to_string(status);
            return CURL_WRITEFUNC_ERROR;
        }
        t->received += static_cast<std::int64_t>(n);
        if (t->received > t->max_bytes) {
            t->error = "the answer is larger than " + std::to_string(t->max_bytes) + " bytes";
            return CURL_WRITEFUNC_ERROR;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        auto r = (*t->sink)(std::string_view(data, n), length > 0 ? length : 0);
        if (!r) {
            t->error = r.error();
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    } catch (const std::exception& e) {
        t->error = e.what();
    } catch (...) {
        t->error = "unknown error";
    }
    return CURL_WRITEFUNC_ERROR;
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

core::Result<void> https_get(const HttpRequest& req, const NetOptions& net, const BodySink& sink) {
    if (!is_https_url(req.url)) return core::fail("only https addresses are allowed");
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return core::fail("cannot start a transfer");
    CURL* c = curl.get();

    curl_slist* raw = nullptr;
    for (const auto& h : req.headers) raw = curl_slist_append(raw, h.c_str());
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

    Transfer t;
    t.curl = c;
    t.sink = &sink;
    t.max_bytes = req.max_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // Ten hops, the limit the usual HTTP clients apply.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!net.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, net.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Signals cannot reach a worker thread safely; the time-outs work without.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, net.timeout_secs);
    // Less than one byte a second for timeout_secs is a server that stalls.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, net.timeout_secs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, req.total_secs);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(c);
    if (t.error) return core::fail(*t.error);
    if (rc != CURLE_OK) {
        std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return core::fail(msg);
    }
    // An answer without a body never reaches the sink; its status still counts.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (!status_ok(status)) return core::fail("HTTP " + std::to_string(status));
    return {};
}

}  // namespace updater::detail
