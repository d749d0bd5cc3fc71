#pragma once
// One started local control server: a listener on 127.0.0.1, the connection threads that answer
// its requests through `api::serve`, the credential and discovery file of its run, and the
// shutdown that waits for running device actions.
//
// Connections are this module's own: the listener and every accepted socket are close-on-exec
// (a scrcpy started by a connect must not inherit them), the port is never shared with another
// socket (no SO_REUSEPORT), an idle connection is kept for 1 s, and a connection ends after any
// answer that is an error or that left request bytes unread. The HTTP library only parses each
// request and writes its answer.
#include "local_control/auth.hpp"
#include "local_control/errors.hpp"
#include "local_control/limits.hpp"
#include "local_control/operations.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace local_control::api {
struct ApiState;
}

namespace local_control::server {

// A listening TCP socket on 127.0.0.1; closed when the object goes.
class Listener {
  public:
    Listener() = default;
    Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    Listener(Listener&& o) noexcept;
    Listener& operator=(Listener&& o) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    void close();

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Binds 127.0.0.1 on `port` (0: a port the system chooses) and listens. Returns the failure's
// text (bind, listen or reading the bound address).
std::expected<Listener, std::string> bind_loopback(std::uint16_t port);

// What tests replace in a server start.
struct StartOptions {
    // The rate limiter's clock; empty: the steady clock.
    limits::Clock clock;
    // Fills the token's random bytes, false when it cannot; empty: OpenSSL's RAND_bytes.
    std::function<bool(std::span<std::uint8_t>)> random_bytes;
};

class RunningServer {
  public:
    // Binds (the last port when one is given and not 0; when that fails, WARN "上次端口 {} 不可用，
    // 改用新端口" under "local-control" and a port the system chooses), issues a new token, writes
    // the credential file (path of `auth`) and the discovery file, and starts serving. A failed
    // bind: `service_unavailable`; no random bytes, a failed credential or discovery write:
    // `internal_error`, with the listener closed (and after a failed discovery write the new
    // credential revoked again).
    static std::expected<std::unique_ptr<RunningServer>, ControlError> start(
        std::shared_ptr<ControlOperations> operations, std::shared_ptr<auth::AuthManager> auth,
        std::filesystem::path discovery_path, std::optional<std::uint16_t> last_port,
        StartOptions options = {});

    // Stops accepting device actions, waits for the running ones to answer, stops serving and
    // waits for every connection thread, deletes the discovery file and revokes the credential.
    // A failed deletion gives `internal_error`, else the revoke's result. A second call does
    // nothing and succeeds.
    std::expected<void, ControlError> shutdown();

    // Shuts down when `shutdown` was not called.
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // "http://127.0.0.1:{port}".
    const std::string& base_url() const { return base_url_; }
    std::uint16_t port() const { return port_; }

    struct Engine;

  private:
    RunningServer() = default;

    std::string base_url_;
    std::uint16_t port_ = 0;
    std::filesystem::path discovery_path_;
    std::shared_ptr<auth::AuthManager> auth_;
    std::shared_ptr<api::ApiState> api_;
    std::unique_ptr<Engine> engine_;
    bool shut_down_ = false;
};

}  // namespace local_control::server
