#pragma once
// Real clients of the local control server for its tests: libcurl for ordinary requests, raw
// TCP for exact bytes (duplicate headers, bodies that never follow), and the curl program.
// Every one of them connects to 127.0.0.1 only; libcurl ignores proxies and refuses a socket to
// any other address.
#include "local_control/limits.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lc_tests {

struct Reply {
    long status = 0;                                           // 0: no answer; `error` says why
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer
    std::string body;
    std::string error;
    long connects = 0;  // new connections libcurl opened for this request

    // The first value of the header (name compared without case); "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct Request {
    std::string method = "GET";
    std::string target = "/v1/state";
    // Request headers as "Name: value"; "Name:" keeps libcurl from sending its own.
    std::vector<std::string> headers;
    std::optional<std::string> body;  // sent with its Content-Length
};

// A libcurl handle; requests through one client reuse its connection when the server allows.
class Client {
  public:
    explicit Client(std::uint16_t port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Reply send(const Request& req);

  private:
    std::uint16_t port_;
    void* curl_;
};

// One request on a fresh connection.
Reply send(std::uint16_t port, const Request& req);

// "Authorization: Bearer {token}".
std::string bearer(const std::string& token);

// Sends `bytes` on a new connection, then reads until the server closes it or `limit` passes.
struct RawResult {
    std::string received;
    bool closed = false;  // the server closed the connection within the limit
};
RawResult raw_exchange(std::uint16_t port, std::string_view bytes,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10'000));
// The status of every response in `received`, in order.
std::vector<int> statuses(std::string_view received);

// Runs the curl program (found on PATH, no shell) with `args` and a 30 s limit of its own.
struct ProgramResult {
    int exit_code = -1;
    std::string out;
};
ProgramResult run_curl(const std::vector<std::string>& args);

// A monotonic clock the test moves by hand.
class FakeClock {
  public:
    local_control::limits::Clock clock() const;
    void advance(std::chrono::nanoseconds d) { offset_->fetch_add(d.count()); }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::shared_ptr<std::atomic<std::int64_t>> offset_ =
        std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace lc_tests
