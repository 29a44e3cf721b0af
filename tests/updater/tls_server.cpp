#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    require(key != nullptr, "key");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
                  bool ca) {
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TlsServer::TlsServer(const std::filesystem::path& folder) {
    // A client that hangs up mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    KeyPtr ca_key = make_key();
    CertPtr ca = make_cert(ca_key.get(), "Updater Test Authority", nullptr, ca_key.get(), 1, true);
    KeyPtr key = make_key();
    CertPtr cert = make_cert(key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);

    ca_file_ = (folder / "ca.pem").string();
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    require(f != nullptr, "ca.pem");
    PEM_write_X509(f, ca.get());
    std::fclose(f);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    require(ctx != nullptr, "context");
    require(SSL_CTX_use_certificate(ctx, cert.get()) == 1, "certificate");
    require(SSL_CTX_use_PrivateKey(ctx, key.get()) == 1, "private key");
    ctx_ = ctx;

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    require(::listen(listen_fd_, 16) == 0, "listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsServer::route(const std::string& path, Response r) {
    std::lock_guard lock(m_);
    routes_[path] = std::move(r);
}

std::vector<Request> TlsServer::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

void TlsServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lock(m_);
        workers_.emplace_back([this, fd] {
            try {
                serve(fd);
            } catch (...) {
            }
            ::close(fd);
        });
    }
}

void TlsServer::serve(int fd) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(static_cast<SSL_CTX*>(ctx_)), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;

    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos && in.size() < 65536) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    std::size_t line_end = in.find("\r\n");
    std::string first = in.substr(0, line_end);
    std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return;
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (true) {
        std::size_t e = in.find("\r\n", pos);
        if (e == std::string::npos || e == pos) break;
        std::string h = in.substr(pos, e - pos);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string value = h.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            req.headers[lower(h.substr(0, colon))] = value;
        }
        pos = e + 2;
    }

    Response r;
    {
        std::lock_guard lock(m_);
        requests_.push_back(req);
        auto it = routes_.find(req.path);
        if (it != routes_.end()) r = it->second;
        else r = Response{404, {}, "not found"};
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    if (r.send_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "\r\n";

    auto send = [&](const std::string& s) {
        std::size_t off = 0;
        while (off < s.size()) {
            int n = SSL_write(ssl.get(), s.data() + off, static_cast<int>(std::min<std::size_t>(s.size() - off, 1 << 16)));
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::size_t body_part = r.body.size();
    bool stall_first = r.stall && r.stall_after == static_cast<std::size_t>(-1);
    if (r.stall && !stall_first) body_part = std::min(r.stall_after, r.body.size());
    if (!stall_first && (!send(head) || !send(r.body.substr(0, body_part)))) return;
    if (r.stall) {
        // Holds the connection open, silent, until the server is torn down.
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stop_.load(); });
        return;
    }
    SSL_shutdown(ssl.get());
}

std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace testsupport
