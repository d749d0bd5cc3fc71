#include "local_control/server.hpp"

#include "local_control/api.hpp"

#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "local_control/credentials.hpp"
#include "local_control/discovery.hpp"
#include "runtime/thread_group.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace local_control::server {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kConnectionThreads = 64;  // more than the 32 requests admission lets in
constexpr std::size_t kMaxPendingConnections = 256;
constexpr std::chrono::seconds kKeepAlive{1};
constexpr milliseconds kReadTimeout{5'000};
constexpr milliseconds kWriteTimeout{5'000};
// A request line, its headers (and nothing else is ever read) must arrive within this time of
// the request's start, so a client that trickles bytes cannot hold a connection thread.
constexpr milliseconds kRequestReadLimit{10'000};
// After an answer that leaves request bytes unread, the connection's input is read and dropped
// for at most this long (and this much) before the socket is closed: closing with unread input
// makes the kernel send a reset, which can destroy the answer before the client has read it.
constexpr milliseconds kLingerTime{1'000};
constexpr std::size_t kLingerBytes = 256 * 1024;

int poll_ms(milliseconds d) {
    return static_cast<int>(std::clamp<milliseconds::rep>(d.count(), 0, 60'000));
}

// Waits for `events` on `fd` or for the wake descriptor; true when `fd` is ready (or has an
// error or hang-up, which the next call on it reports) and no wake-up was signalled.
bool wait_fd(int fd, short events, int wake_fd, milliseconds timeout) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t n = wake_fd >= 0 ? 2 : 1;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const int r = ::poll(
            fds, n, poll_ms(std::chrono::duration_cast<milliseconds>(deadline - Clock::now())));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (n == 2 && fds[1].revents != 0) return false;
        return fds[0].revents != 0;
    }
}

void ip_and_port(const sockaddr_storage& ss, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

// One connection's byte stream as the HTTP library reads and writes it: buffered reads with a
// per-call time-out and a deadline for the whole request, writes that never raise SIGPIPE.
class SocketStream final : public httplib::Stream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}

    void start_request(Clock::time_point read_deadline) { deadline_ = read_deadline; }
    bool buffered() const { return pos_ < len_; }

    bool is_readable() const override {
        return buffered() || wait_fd(fd_, POLLIN, -1, read_wait());
    }
    bool is_writable() const override { return wait_fd(fd_, POLLOUT, -1, kWriteTimeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            if (!wait_fd(fd_, POLLIN, -1, read_wait())) return -1;
            ssize_t n;
            do {
                n = ::recv(fd_, buf_.data(), buf_.size(), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait_fd(fd_, POLLOUT, -1, kWriteTimeout)) return -1;
        ssize_t n;
        do {
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
            ip_and_port(ss, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
            ip_and_port(ss, ip, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    milliseconds read_wait() const {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
        return std::clamp(left, milliseconds(0), kReadTimeout);
    }

    int fd_;
    Clock::time_point deadline_ = Clock::now() + kRequestReadLimit;
    std::array<char, 4096> buf_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// What the connection loop learns of one request from inside the HTTP library's callbacks,
// which run on the same thread.
struct RequestScope {
    api::Admission admission;  // released when the scope ends, after the answer was written
    bool reusable = false;     // the answer allows another request on the connection
};
thread_local RequestScope* current_scope = nullptr;

}  // namespace

// The HTTP library's request processing, fed by this module's own connections.
class Http final : public httplib::Server {
  public:
    explicit Http(std::shared_ptr<api::ApiState> api) {
        set_keep_alive_timeout(kKeepAlive.count());
        set_payload_max_length(api::kBodyLimit);
        // Every request is answered here, before the library would read a body. A request with
        // "Expect: 100-continue" is answered from its headers too, without inviting the body.
        set_pre_routing_handler([api](const httplib::Request& req, httplib::Response& res) {
            answer(*api, req, res);
            return HandlerResponse::Handled;
        });
        set_expect_100_continue_handler([api](const httplib::Request& req, httplib::Response& res) {
            answer(*api, req, res);
            return res.status;
        });
        // Called once each answer has been written, whoever produced it (the library answers
        // malformed request lines itself).
        set_logger([](const httplib::Request&, const httplib::Response& res) {
            if (current_scope)
                current_scope->reusable =
                    res.status < 400 && res.get_header_value("Connection") != "close";
        });
    }

    // Answers requests on `fd` until the client closes, the connection idles past the
    // keep-alive time, an answer ends it, or `wake_fd` signals shutdown; then closes `fd`.
    void serve_connection(int fd, int wake_fd) {
        SocketStream stream(fd);
        bool linger = false;
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            if (!stream.buffered() && !wait_fd(fd, POLLIN, wake_fd, kKeepAlive)) break;
            if (wait_fd(wake_fd, POLLIN, -1, milliseconds(0))) break;
            RequestScope scope;
            current_scope = &scope;
            stream.start_request(Clock::now() + kRequestReadLimit);
            bool closed = false;
            const bool ok = process_request(stream, left == 1, closed, {});
            current_scope = nullptr;
            if (!ok || closed) break;
            if (!scope.reusable) {
                linger = true;
                break;
            }
        }
        if (linger)
            drain_and_close(fd, wake_fd);
        else
            ::close(fd);
    }

  private:
    static void answer(api::ApiState& api, const httplib::Request& req, httplib::Response& res) {
        api::Admission held = api::serve(api, req, res);
        if (res.status < 0) api::write_error(res, ControlError::Code::internal_error);
        if (current_scope) current_scope->admission = std::move(held);
    }

    static void drain_and_close(int fd, int wake_fd) {
        ::shutdown(fd, SHUT_WR);
        const auto deadline = Clock::now() + kLingerTime;
        std::array<char, 4096> sink{};
        std::size_t drained = 0;
        while (drained < kLingerBytes) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds(0) || !wait_fd(fd, POLLIN, wake_fd, left)) break;
            const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            drained += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
};

// The serve task: one thread accepting connections, a fixed set of threads answering them.
struct RunningServer::Engine {
    Engine(std::shared_ptr<api::ApiState> api, Listener l)
        : http(std::move(api)), listener(std::move(l)) {}

    ~Engine() { stop(); }

    bool start() {
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0) return false;
        for (std::size_t i = 0; i < kConnectionThreads; ++i)
            if (!workers.start([this](std::stop_token) { work(); })) return false;
        return acceptor.start([this](std::stop_token) { accept_loop(); });
    }

    // Stops accepting, lets the requests being answered finish, closes the connections that
    // were accepted but not yet taken up, and joins every thread. Idempotent.
    void stop() {
        if (stopped) return;
        stopped = true;
        if (wake_fd >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(wake_fd, &one, sizeof one);
        }
        acceptor.stop_and_join();
        {
            std::lock_guard lk(mu);
            stopping = true;
        }
        cv.notify_all();
        workers.stop_and_join();
        for (int fd : pending) ::close(fd);
        pending.clear();
        listener.close();
        if (wake_fd >= 0) ::close(wake_fd);
        wake_fd = -1;
    }

    void accept_loop() {
        for (;;) {
            if (!wait_fd(listener.fd(), POLLIN, wake_fd, milliseconds(60'000))) {
                if (wait_fd(wake_fd, POLLIN, -1, milliseconds(0))) return;
                continue;
            }
            const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the listener stays readable, so wait a little instead of
                // spinning; other errors concern one connection only.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    if (wait_fd(wake_fd, POLLIN, -1, milliseconds(100))) return;
                continue;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            bool queued = false;
            {
                std::lock_guard lk(mu);
                if (!stopping && pending.size() < kMaxPendingConnections) {
                    pending.push_back(fd);
                    queued = true;
                }
            }
            if (queued)
                cv.notify_one();
            else
                ::close(fd);
        }
    }

    void work() {
        for (;;) {
            int fd;
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return stopping || !pending.empty(); });
                if (stopping) return;
                fd = pending.front();
                pending.pop_front();
            }
            http.serve_connection(fd, wake_fd);
        }
    }

    Http http;
    Listener listener;
    int wake_fd = -1;  // an eventfd; readable once shutdown has begun
    bool stopped = false;
    std::mutex mu;  // guards pending, stopping
    std::condition_variable cv;
    std::deque<int> pending;
    bool stopping = false;
    // Declared last: destroyed (and joined) first, while everything they use still exists.
    runtime::ThreadGroup workers{"pw-lc-conn"};
    runtime::ThreadGroup acceptor{"pw-lc-serve"};
};

Listener::Listener(Listener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), port_(std::exchange(o.port_, 0)) {}

Listener& Listener::operator=(Listener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        port_ = std::exchange(o.port_, 0);
    }
    return *this;
}

Listener::~Listener() {
    close();
}

void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<Listener, std::string> bind_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(fs_atomic::os_error_text(errno));
    auto fail = [fd]() -> std::expected<Listener, std::string> {
        const int err = errno;
        ::close(fd);
        return std::unexpected(fs_atomic::os_error_text(err));
    };
    // SO_REUSEADDR lets a restart take the last port while connections of the previous run sit
    // in TIME_WAIT; it never lets a second listener share the port. SO_REUSEPORT would, so it
    // is not set.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail();
    if (::listen(fd, SOMAXCONN) != 0) return fail();
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail();
    return Listener(fd, ntohs(bound.sin_port));
}

namespace {

bool system_random(std::span<std::uint8_t> out) {
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// Where the token of this run ends up, and the file writes that hand it out. The token text is
// wiped from memory once the discovery file holds it.
std::expected<void, ControlError> issue_credentials(
    auth::AuthManager& auth, const std::filesystem::path& discovery_path,
    const std::string& base_url, const std::function<bool(std::span<std::uint8_t>)>& random) {
    std::array<std::uint8_t, 32> raw{};
    const bool drawn = random ? random(raw) : system_random(raw);
    if (!drawn) {
        OPENSSL_cleanse(raw.data(), raw.size());
        logger::error("local-control", "无法从系统随机源取得访问令牌");
        return std::unexpected(ControlError::Code::internal_error);
    }
    std::string token = credentials::encode_token(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    struct Wipe {
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
    } wipe{token};

    const auto hash = credentials::hash_token(token);
    if (!hash) {
        logger::error("local-control", "无法计算访问令牌的摘要");
        return std::unexpected(ControlError::Code::internal_error);
    }
    if (auto saved = credentials::save(auth.path(), *hash, credentials::unix_millis_now());
        !saved) {
        logger::error("local-control", fmt::format("写入本地控制凭据失败：{}", saved.error()));
        return std::unexpected(ControlError::Code::internal_error);
    }
    // What the file holds is what admission checks against.
    auth.replace(credentials::load(auth.path()));

    discovery::DiscoveryRecord record;
    record.baseUrl = base_url;
    record.token = token;
    record.issuedAt = credentials::unix_millis_now();
    auto written = discovery::write(discovery_path, record);
    OPENSSL_cleanse(record.token.data(), record.token.size());
    if (!written) {
        (void)auth.revoke();
        logger::error("local-control", fmt::format("写入本地发现文件失败：{}", written.error()));
        return std::unexpected(ControlError::Code::internal_error);
    }
    return {};
}

}  // namespace

std::expected<std::unique_ptr<RunningServer>, ControlError> RunningServer::start(
    std::shared_ptr<ControlOperations> operations, std::shared_ptr<auth::AuthManager> auth,
    std::filesystem::path discovery_path, std::optional<std::uint16_t> last_port,
    StartOptions options) {
    if (!operations || !auth) return std::unexpected(ControlError::Code::internal_error);

    // 1. The listener.
    std::expected<Listener, std::string> listener = std::unexpected(std::string());
    if (last_port && *last_port != 0) {
        listener = bind_loopback(*last_port);
        if (!listener)
            logger::warn("local-control",
                         fmt::format("上次端口 {} 不可用，改用新端口", *last_port));
    }
    if (!listener) listener = bind_loopback(0);
    if (!listener) {
        logger::error("local-control", fmt::format("绑定本地端口失败：{}", listener.error()));
        return std::unexpected(ControlError::Code::service_unavailable);
    }

    std::unique_ptr<RunningServer> server(new RunningServer());
    server->port_ = listener->port();
    server->base_url_ = fmt::format("http://127.0.0.1:{}", server->port_);
    server->discovery_path_ = std::move(discovery_path);
    server->auth_ = auth;

    // 2-3. This run's token, its credential and the discovery file. The listener closes with
    // `listener` on failure.
    if (auto issued = issue_credentials(*auth, server->discovery_path_, server->base_url_,
                                        options.random_bytes);
        !issued)
        return std::unexpected(issued.error());

    // 4-6. The interface state and the serve task.
    server->api_ = std::make_shared<api::ApiState>(std::move(operations), auth,
                                                   std::move(options.clock), server->port_);
    server->engine_ = std::make_unique<Engine>(server->api_, std::move(*listener));
    if (!server->engine_->start()) {
        logger::error("local-control", "无法启动本地控制服务的连接线程");
        (void)server->shutdown();
        return std::unexpected(ControlError::Code::internal_error);
    }
    return server;
}

std::expected<void, ControlError> RunningServer::shutdown() {
    if (shut_down_) return {};
    shut_down_ = true;
    if (!api_ || !engine_) return {};  // a start that failed before serving cleaned up itself
    // 1-2. New actions are refused from here on; the running ones finish first.
    api_->accepting->exchange(false);
    std::unique_lock gate(*api_->action_gate);
    // 3-4. Stop serving and wait for every connection thread.
    engine_->stop();
    // 5-6. The run's files.
    std::optional<ControlError> failure;
    if (auto removed = discovery::remove(discovery_path_); !removed) {
        logger::error("local-control", fmt::format("删除本地发现文件失败：{}", removed.error()));
        failure = ControlError::Code::internal_error;
    }
    auto revoked = auth_->revoke();
    // 7-8.
    gate.unlock();
    if (failure) return std::unexpected(*failure);
    return revoked;
}

RunningServer::~RunningServer() {
    (void)shutdown();
}

}  // namespace local_control::server
