#pragma once
// A small HTTPS server on 127.0.0.1 for the updater's tests, with a
// certificate authority made for it at start-up. Answers come from a table of
// paths; anything else is a 404. Every connection is served once and closed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool send_length = true;  // Content-Length header; without it the body ends at close
    // A stalling server: after this many body bytes (npos: before the status
    // line) it sends nothing more until the test ends.
    std::size_t stall_after = static_cast<std::size_t>(-1);
    bool stall = false;
};

struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
};

class TlsServer {
public:
    // folder receives ca.pem.
    explicit TlsServer(const std::filesystem::path& folder);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }

    void route(const std::string& path, Response r);
    std::vector<Request> requests() const;
    int connections() const { return connections_.load(); }

private:
    void accept_loop();
    void serve(int fd);

    std::string ca_file_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, Response> routes_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A free port on 127.0.0.1 that nothing listens on.
int closed_port();

// SHA-256 of bytes as lower-case hex.
std::string sha256_hex(const std::string& data);

}  // namespace testsupport
