#include "support/http_server.hpp"

#include "support/temp_dir.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace tests {

namespace {

// A self-signed certificate for 127.0.0.1 and its key, made for this server alone.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    SelfSigned() {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        cert = X509_new();
        if (!key || !cert) throw std::runtime_error("test certificate: key or certificate");
        X509_set_version(cert, 2);
        unsigned char serial[8];
        RAND_bytes(serial, sizeof serial);
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
        BN_free(bn);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                         std::pair{NID_subject_key_identifier, "hash"},
                                         std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (!ext) throw std::runtime_error("test certificate: extension");
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        if (X509_sign(cert, key, EVP_sha256()) == 0)
            throw std::runtime_error("test certificate: signing");
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;

    void write_pem(const std::filesystem::path& p) const {
        FILE* f = std::fopen(p.c_str(), "w");
        if (!f) throw std::runtime_error("test certificate: cannot write " + p.string());
        PEM_write_X509(f, cert);
        std::fclose(f);
    }
};

// The path of an upstream URL: what follows its authority, without the query.
std::string upstream_path(const std::string& upstream) {
    std::string rest = upstream;
    if (const auto scheme = rest.find("://"); scheme != std::string::npos) {
        const auto slash = rest.find('/', scheme + 3);
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    } else if (!rest.starts_with("/")) {
        rest = "/" + rest;
    }
    if (const auto q = rest.find('?'); q != std::string::npos) rest.resize(q);
    return rest;
}

}  // namespace

struct HttpServer::Impl {
    TempDir dir{"http-server"};
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    mutable std::mutex mu;  // guards everything below
    mutable std::condition_variable cv;
    std::map<std::string, HttpRoute> routes;
    std::vector<std::string> prefixes;
    std::vector<HttpSeen> seen;
    bool open = false;
    bool stopping = false;

    // Waits for the gate; false when the server is going away.
    bool wait_gate() {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return open || stopping; });
        return !stopping;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        HttpSeen s;
        s.method = req.method;
        s.path = req.path;
        s.route = req.path;
        s.user_agent = req.get_header_value("User-Agent");
        s.accept = req.get_header_value("Accept");
        s.authorization = req.get_header_value("Authorization");
        std::optional<HttpRoute> route;
        {
            std::lock_guard lk(mu);
            if (req.target.starts_with("http://") || req.target.starts_with("https://")) {
                // Absolute form: the server is being used as a forward proxy.
                s.upstream = req.target;
                s.route = upstream_path(s.upstream);
            }
            for (const auto& prefix : prefixes) {
                if (req.target.size() > prefix.size() + 1 && req.target.starts_with(prefix) &&
                    req.target[prefix.size()] == '/') {
                    s.upstream = req.target.substr(prefix.size() + 1);
                    s.route = upstream_path(s.upstream);
                    break;
                }
            }
            if (auto it = routes.find(s.route); it != routes.end()) route = it->second;
            seen.push_back(s);
        }
        cv.notify_all();
        if (!route) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        if (route->hang && !wait_gate()) {
            res.status = 503;
            return;
        }
        res.status = route->status;
        for (const auto& [k, v] : route->headers) res.set_header(k, v);
        if (!route->stall_after && !route->cut_after && !route->no_length &&
            route->chunk_size >= route->body.size()) {
            res.set_content(route->body, route->content_type);
            return;
        }
        auto r = std::make_shared<HttpRoute>(std::move(*route));
        if (r->no_length) {
            res.set_chunked_content_provider(
                r->content_type, [this, r](std::size_t offset, httplib::DataSink& sink) {
                    return provide(*r, offset, r->body.size() - offset, sink, true);
                });
            return;
        }
        res.set_content_provider(
            r->body.size(), r->content_type,
            [this, r](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return provide(*r, offset, length, sink, false);
            });
    }

    bool provide(const HttpRoute& r, std::size_t offset, std::size_t length,
                 httplib::DataSink& sink, bool chunked) {
        if (offset >= r.body.size()) {
            if (chunked) sink.done();
            return true;
        }
        if (r.cut_after && offset >= *r.cut_after) return false;  // closes the connection
        if (r.stall_after && offset >= *r.stall_after && !wait_gate()) return false;
        std::size_t end = offset + std::min(length, r.chunk_size);
        if (r.stall_after && offset < *r.stall_after) end = std::min(end, *r.stall_after);
        if (r.cut_after) end = std::min(end, *r.cut_after);
        end = std::min(end, r.body.size());
        return sink.write(r.body.data() + offset, end - offset);
    }
};

HttpServer::HttpServer(Tls tls) : impl_(std::make_unique<Impl>()), tls_(tls == Tls::On) {
    // A client that gives up mid-answer must not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls_) {
        SelfSigned cert;
        ca_file_ = impl_->dir.path() / "server-cert.pem";
        cert.write_pem(ca_file_);
        impl_->server = std::make_unique<httplib::SSLServer>(cert.cert, cert.key);
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& server = *impl_->server;
    server.set_keep_alive_timeout(1);
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("test http server: cannot bind 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    // The socket listens from here on; connects wait in its backlog until the loop accepts them.
    impl_->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so the destructor could not end a server
    // that had not got that far: wait for it here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lk(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpServer::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpServer::route(const std::string& path, HttpRoute r) {
    std::lock_guard lk(impl_->mu);
    impl_->routes[path] = std::move(r);
}

void HttpServer::text(const std::string& path, std::string body, int status) {
    HttpRoute r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain; charset=utf-8";
    route(path, std::move(r));
}

void HttpServer::file(const std::string& path, std::string bytes) {
    HttpRoute r;
    r.body = std::move(bytes);
    route(path, std::move(r));
}

void HttpServer::status(const std::string& path, int code, std::string body) {
    HttpRoute r;
    r.status = code;
    r.body = std::move(body);
    r.content_type = "text/plain";
    route(path, std::move(r));
}

void HttpServer::redirect(const std::string& path, const std::string& location, int code) {
    HttpRoute r;
    r.status = code;
    r.headers.emplace_back("Location", location);
    route(path, std::move(r));
}

void HttpServer::hang(const std::string& path) {
    HttpRoute r;
    r.hang = true;
    r.body = "late";
    route(path, std::move(r));
}

void HttpServer::stall(const std::string& path, std::string bytes, std::size_t after) {
    HttpRoute r;
    r.body = std::move(bytes);
    r.stall_after = after;
    route(path, std::move(r));
}

void HttpServer::cut(const std::string& path, std::string bytes, std::size_t after) {
    HttpRoute r;
    r.body = std::move(bytes);
    r.cut_after = after;
    route(path, std::move(r));
}

void HttpServer::proxy_prefix(const std::string& prefix) {
    std::lock_guard lk(impl_->mu);
    impl_->prefixes.push_back(prefix);
}

void HttpServer::release() {
    {
        std::lock_guard lk(impl_->mu);
        impl_->open = true;
    }
    impl_->cv.notify_all();
}

std::vector<HttpSeen> HttpServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->seen;
}

std::size_t HttpServer::hits(const std::string& route) const {
    std::lock_guard lk(impl_->mu);
    std::size_t n = 0;
    for (const auto& s : impl_->seen) n += s.route == route ? 1 : 0;
    return n;
}

bool HttpServer::wait_for_hits(const std::string& route, std::size_t n,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->mu);
    return impl_->cv.wait_for(lk, timeout, [&] {
        std::size_t count = 0;
        for (const auto& s : impl_->seen) count += s.route == route ? 1 : 0;
        return count >= n;
    });
}

}  // namespace tests
