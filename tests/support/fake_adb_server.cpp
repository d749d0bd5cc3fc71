#include "fake_adb_server.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace tests {

bool FakeAdbServer::Conn::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void FakeAdbServer::Conn::close() {
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (server_) server_->cv_.notify_all();
}

void FakeAdbServer::Conn::hold() {
    std::unique_lock lk(server_->mu_);
    server_->cv_.wait(lk, [&] { return closed_.load() || server_->stopping_.load(); });
}

std::string FakeAdbServer::frame(const std::string& payload) {
    return fmt::format("{:04x}", payload.size()) + payload;
}

FakeAdbServer::FakeAdbServer() {
    listen_on(0);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeAdbServer::~FakeAdbServer() {
    stopping_ = true;
    close_all();
    cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    std::lock_guard lk(mu_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (placeholder_fd_ >= 0) ::close(placeholder_fd_);
}

std::string FakeAdbServer::socket_env() const {
    return fmt::format("tcp:127.0.0.1:{}", port_);
}

bool FakeAdbServer::listen_on(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::lock_guard lk(mu_);
    listen_fd_ = fd;
    port_ = ntohs(addr.sin_port);
    return true;
}

void FakeAdbServer::stop_listening() {
    std::lock_guard lk(mu_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        // Keep the port taken by a bound socket that does not listen: connects are refused,
        // and no other program (a test running beside this one) can pick the port meanwhile,
        // which would make "nobody listens" untrue.
        placeholder_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        if (placeholder_fd_ >= 0 &&
            ::bind(placeholder_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(placeholder_fd_);
            placeholder_fd_ = -1;
        }
    }
}

bool FakeAdbServer::resume_listening() {
    {
        std::lock_guard lk(mu_);
        if (placeholder_fd_ >= 0) {
            ::close(placeholder_fd_);
            placeholder_fd_ = -1;
        }
    }
    return listen_on(port_);
}

void FakeAdbServer::accept_loop() {
    while (!stopping_) {
        int lfd;
        {
            std::lock_guard lk(mu_);
            lfd = listen_fd_;
        }
        if (lfd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{lfd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        auto conn = std::make_shared<Conn>(fd);
        conn->server_ = this;
        std::lock_guard lk(mu_);
        open_.push_back(conn);
        workers_.emplace_back([this, conn] { serve(conn); });
    }
}

void FakeAdbServer::serve(std::shared_ptr<Conn> conn) {
    auto read_exact = [&](std::string& out, std::size_t n) {
        out.clear();
        char buf[4096];
        while (out.size() < n) {
            ssize_t r = ::recv(conn->fd(), buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) return false;
            out.append(buf, static_cast<std::size_t>(r));
        }
        return true;
    };
    std::string header, request;
    // A header that is not four hex digits (a stray client, a test sending junk) ends the
    // connection instead of throwing out of the server's thread.
    std::size_t len = 0;
    bool header_ok = read_exact(header, 4);
    if (header_ok) {
        auto [end, ec] = std::from_chars(header.data(), header.data() + 4, len, 16);
        header_ok = ec == std::errc{} && end == header.data() + 4;
    }
    if (header_ok) {
        if (read_exact(request, len)) {
            Handler handler;
            std::string version, devices, mdns;
            {
                std::lock_guard lk(mu_);
                requests_.push_back(request);
                if (auto it = handlers_.find(request); it != handlers_.end()) handler = it->second;
                version = version_;
                devices = devices_;
                mdns = mdns_;
            }
            if (handler) {
                handler(*conn);
            } else if (request == "host:version") {
                conn->send(okay(version));
            } else if (request == "host:devices" || request == "host:devices-l") {
                conn->send(okay(devices));
            } else if (request == "host:mdns:services") {
                conn->send(okay(mdns));
            } else if (request == "host:track-devices") {
                {
                    std::lock_guard lk(mu_);
                    conn->send(okay(devices_));
                    trackers_.push_back(conn);
                }
                cv_.notify_all();
                // Stay until the client goes or the test closes the connection.
                char buf[256];
                while (!conn->closed_ && ::recv(conn->fd(), buf, sizeof buf, 0) > 0) {
                }
            } else {
                conn->send(fail(fmt::format("unknown host service: {}", request)));
            }
        }
    }
    std::lock_guard lk(mu_);
    trackers_.erase(std::remove(trackers_.begin(), trackers_.end(), conn), trackers_.end());
    open_.erase(std::remove(open_.begin(), open_.end(), conn), open_.end());
    ::close(conn->fd());
    cv_.notify_all();
}

void FakeAdbServer::on(const std::string& request, Handler handler) {
    std::lock_guard lk(mu_);
    handlers_[request] = std::move(handler);
}

std::size_t FakeAdbServer::push_devices(const std::string& text) {
    std::lock_guard lk(mu_);
    devices_ = text;
    std::size_t sent = 0;
    for (auto& t : trackers_) sent += t->send(frame(text)) ? 1 : 0;
    return sent;
}

std::size_t FakeAdbServer::push_raw(const std::string& bytes) {
    std::lock_guard lk(mu_);
    std::size_t sent = 0;
    for (auto& t : trackers_) sent += t->send(bytes) ? 1 : 0;
    return sent;
}

void FakeAdbServer::close_all() {
    std::vector<std::shared_ptr<Conn>> open;
    {
        std::lock_guard lk(mu_);
        open = open_;
    }
    for (auto& c : open) c->close();
    cv_.notify_all();
}

std::vector<std::string> FakeAdbServer::requests() {
    std::lock_guard lk(mu_);
    return requests_;
}

std::size_t FakeAdbServer::trackers() {
    std::lock_guard lk(mu_);
    return trackers_.size();
}

bool FakeAdbServer::wait_trackers(std::size_t n, int timeout_ms) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                        [&] { return trackers_.size() >= n; });
}

bool FakeAdbServer::wait_connections(std::size_t n, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (connections_.load() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tests

namespace tests {

AdbServerSocket::AdbServerSocket() {
    if (const char* old = std::getenv("ADB_SERVER_SOCKET")) old_ = old;
    // No test may reach a real adb server by accident: nothing listens on port 1.
    ::setenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:1", 1);
}

AdbServerSocket::~AdbServerSocket() {
    server_.reset();
    if (old_)
        ::setenv("ADB_SERVER_SOCKET", old_->c_str(), 1);
    else
        ::unsetenv("ADB_SERVER_SOCKET");
}

FakeAdbServer& AdbServerSocket::server() {
    if (!server_) {
        server_ = std::make_unique<FakeAdbServer>();
        ::setenv("ADB_SERVER_SOCKET", server_->socket_env().c_str(), 1);
    }
    return *server_;
}

}  // namespace tests
