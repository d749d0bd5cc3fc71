#pragma once
// A local HTTP or HTTPS server for the download tests, on an ephemeral port of 127.0.0.1 only.
// Routes are registered by exact path; a proxy prefix route serves any upstream URL put behind
// it from the same route table, the way a download proxy mirrors the code-hosting site. Routes
// that hang or stall wait on the server's gate until `release()` or the server goes, so a test
// never sleeps to make a server slow. Each such waiting request holds one of the server's worker
// threads (at least 8) until then. Every request is recorded for the test to read back.
//
//   tests::HttpServer server;                       // or HttpServer(HttpServer::Tls::On)
//   server.text("/notes", "hello");
//   server.file("/a.tar.gz", bytes);
//   server.proxy_prefix("/gh");                     // GET /gh/http://x/a.tar.gz -> "/a.tar.gz"
//   client fetches server.url("/a.tar.gz") or server.url("/gh") + "/" + upstream
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tests {

// How a route answers.
struct HttpRoute {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
    // Accepts the request and sends nothing until the gate opens; then answers as above.
    bool hang = false;
    // Sends this many body bytes, then waits for the gate before sending the rest.
    std::optional<std::size_t> stall_after;
    // Announces the whole length, sends this many body bytes and closes the connection.
    std::optional<std::size_t> cut_after;
    // Sends the body without a Content-Length (chunked).
    bool no_length = false;
    // The body goes out in pieces of this size.
    std::size_t chunk_size = 16 * 1024;
};

// One request as the server saw it.
struct HttpSeen {
    std::string method;
    std::string path;      // the request path as sent
    std::string route;     // the route it was served from (the upstream path behind a proxy)
    std::string upstream;  // behind a proxy prefix or in absolute form: the upstream URL
    std::string user_agent;
    std::string accept;
    std::string authorization;
};

class HttpServer {
  public:
    enum class Tls { Off, On };
    explicit HttpServer(Tls tls = Tls::Off);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}" or "https://…".
    std::string base() const;
    // base() + path.
    std::string url(const std::string& path) const { return base() + path; }
    // With TLS: the PEM file of the server's self-signed certificate (for 127.0.0.1), for the
    // client to trust. Empty without TLS.
    const std::filesystem::path& ca_file() const { return ca_file_; }

    void route(const std::string& path, HttpRoute r);
    // 200 with `body` as text/plain (or another status).
    void text(const std::string& path, std::string body, int status = 200);
    // 200 with `bytes` and their length.
    void file(const std::string& path, std::string bytes);
    void status(const std::string& path, int code, std::string body = {});
    void redirect(const std::string& path, const std::string& location, int code = 302);
    void hang(const std::string& path);
    void stall(const std::string& path, std::string bytes, std::size_t after);
    void cut(const std::string& path, std::string bytes, std::size_t after);
    // Requests for "{prefix}/{upstream URL}" are served from the route of the upstream URL's
    // path; the upstream URL is recorded. A path without a route answers 404. Requests in
    // absolute form (the server named as a forward proxy, e.g. in http_proxy) are served the
    // same way.
    void proxy_prefix(const std::string& prefix);

    // Opens the gate: hanging and stalled routes go on (now and from now on).
    void release();

    std::vector<HttpSeen> requests() const;
    // Requests served from `route` so far.
    std::size_t hits(const std::string& route) const;
    // Waits until `route` was requested `n` times (a request counts when it arrives, before it
    // is answered); false after `timeout`.
    bool wait_for_hits(const std::string& route, std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000)) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
    std::filesystem::path ca_file_;
};

}  // namespace tests
