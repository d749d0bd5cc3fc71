#pragma once
// The one HTTP client of the program (libcurl) and its two operations: fetching a small text and
// streaming a body into a file. Every failure becomes an AttemptFailure whose text names the
// cause and whose `sticky` flag says whether the channel itself is at fault.
//
// Waits go through libcurl's multi interface: a transfer sleeps in curl_multi_poll until its
// socket is ready, its read time-out is due, or a control handle's request wakes it
// (curl_multi_wakeup), so a skip or cancel takes effect at once. A transfer honours the handle
// passed to download_to_file and every race of the calling thread (install/install_ctl.hpp).
//
// Safety rules beyond the plain settings: redirects go only to http and https, and a redirect
// from an https address only to https; a download goes to a file of its own, created exclusively
// with owner-only permissions (an existing file or link at the path is removed first, never
// followed); URLs in failure texts are stripped of user names and passwords; every connection
// asks the device module's connect guard first (device::check_connect), which tests use to keep
// all traffic on loopback.
#include "context/download_ctl.hpp"
#include "install/attempt.hpp"
#include "runtime/seam.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace download {

// The client's limits. Production values are the defaults; tests shrink them through the seam.
struct HttpTiming {
    std::chrono::milliseconds connect{5'000};
    // The longest wait for the response after the request went out, and between two reads of
    // its body.
    std::chrono::milliseconds read{10'000};
    // One whole request, body included.
    std::chrono::milliseconds total{900'000};
};

struct HttpSettings {
    HttpTiming timing;
    long max_redirects = 10;
    // fetch_text holds its body in memory; a longer body fails as an unreadable body.
    std::size_t text_limit = 32u << 20;
    // Certificate authorities to trust instead of the system's (tests with a local https server).
    std::optional<std::filesystem::path> ca_file;
};

// The settings every new client takes.
runtime::Seam<HttpSettings>& http_settings();

// A client with the fixed settings: user agent "Panelwright", accepts "*/*", the environment's
// proxy variables honoured. Keeps its connections between requests. Used by one thread at a
// time; each download, lookup or check builds its own.
class HttpClient {
  public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    const HttpSettings& settings() const;

    // The library state; complete only inside this module.
    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    friend std::expected<HttpClient, std::string> http_client();
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A new client, or "初始化网络客户端失败：{}" with the library's error.
std::expected<HttpClient, std::string> http_client();

// GET `url`; the whole body decoded as UTF-8 (invalid sequences replaced), or the failure. A
// status outside 200-299 fails with describe_status and its body is not read.
std::expected<std::string, AttemptFailure> fetch_text(HttpClient& client, const std::string& url);

// Called after every written chunk with the bytes written so far and the content length the
// response announced (none without one).
using ProgressStep = std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)>;

// GET `url` and stream the body into `path`; the number of bytes written, or failed, skipped or
// cancelled. `ctl` (may be null) is checked before the request and before every chunk, and its
// requests wake the transfer. A file cut short by a failure, skip or cancel stays on disk as far
// as it was written; the next attempt replaces it.
std::expected<std::uint64_t, AttemptError> download_to_file(HttpClient& client,
                                                            const std::string& url,
                                                            const std::filesystem::path& path,
                                                            InstallCtl* ctl,
                                                            const ProgressStep& progress);

// How a transport error is classified.
struct TransportError {
    enum class Kind { Timeout, Connect, Body, Other };
    Kind kind = Kind::Other;
    std::string text;  // the library's own text
};

// "请求超时", "无法建立连接", "响应内容读取失败" or "网络错误：{}" with the error's text.
std::string describe_error(const TransportError& error);
// "HTTP {}{}": the code and "（可能被限流）" for 403 and 429, "（资产不存在）" for 404.
std::string describe_status(long status);
// A request that was not sent or got no response: sticky for a time-out or no connection.
AttemptFailure send_failure(const TransportError& error);
// A body that did not arrive whole: never sticky.
AttemptFailure body_failure(const TransportError& error);

}  // namespace download
