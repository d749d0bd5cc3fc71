#pragma once
// A scriptable fake of the adb server's host protocol on an ephemeral loopback port. Reach it by
// setting ADB_SERVER_SOCKET to socket_env(). By default it answers "host:version",
// "host:devices", "host:mdns:services" and "host:track-devices" (which stays open and receives
// every push_devices() list); a handler set with on() replaces the answer to one request and may
// send anything: split frames, bad headers, silence, a close in the middle of a frame.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tests {

class FakeAdbServer {
  public:
    // One accepted connection, as a handler sees it.
    class Conn {
      public:
        explicit Conn(int fd) : fd_(fd) {}
        // Sends raw bytes; false when the peer is gone.
        bool send(const std::string& bytes);
        // Closes the connection at once (the reader sees end of stream).
        void close();
        // Keeps the connection open without answering until the server stops or close_all().
        void hold();
        int fd() const { return fd_; }

      private:
        friend class FakeAdbServer;
        int fd_;
        std::atomic<bool> closed_{false};
        FakeAdbServer* server_ = nullptr;
    };
    using Handler = std::function<void(Conn&)>;

    FakeAdbServer();
    ~FakeAdbServer();
    FakeAdbServer(const FakeAdbServer&) = delete;
    FakeAdbServer& operator=(const FakeAdbServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "tcp:127.0.0.1:<port>" for ADB_SERVER_SOCKET.
    std::string socket_env() const;

    // --- scripting ---
    void on(const std::string& request, Handler handler);
    void set_version(std::string hex) {
        std::lock_guard lk(mu_);
        version_ = std::move(hex);
    }
    void set_devices(std::string text) {
        std::lock_guard lk(mu_);
        devices_ = std::move(text);
    }
    void set_mdns(std::string text) {
        std::lock_guard lk(mu_);
        mdns_ = std::move(text);
    }
    // Sends one device-list frame to every open tracking connection (and remembers the list for
    // "host:devices" and new trackers). Returns how many trackers got it.
    std::size_t push_devices(const std::string& text);
    // Sends raw bytes to every open tracking connection.
    std::size_t push_raw(const std::string& bytes);
    // Closes every open connection (trackers included).
    void close_all();
    // Stops accepting (connects are refused) / accepts again on the same port.
    void stop_listening();
    bool resume_listening();

    // --- inspection ---
    std::size_t connections() const { return connections_.load(); }
    std::vector<std::string> requests();
    std::size_t trackers();
    // Waits until `n` trackers are open (or `timeout_ms` passed).
    bool wait_trackers(std::size_t n, int timeout_ms);
    bool wait_connections(std::size_t n, int timeout_ms);

    // Protocol helpers.
    static std::string frame(const std::string& payload);
    static std::string okay(const std::string& payload) { return "OKAY" + frame(payload); }
    static std::string fail(const std::string& reason) { return "FAIL" + frame(reason); }

  private:
    void accept_loop();
    void serve(std::shared_ptr<Conn> conn);
    bool listen_on(std::uint16_t port);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    int listen_fd_ = -1;
    int placeholder_fd_ = -1;  // holds the port while not listening
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::map<std::string, Handler> handlers_;
    std::string version_ = "0029";
    std::string devices_;
    std::string mdns_;
    std::vector<std::string> requests_;
    std::vector<std::shared_ptr<Conn>> open_;
    std::vector<std::shared_ptr<Conn>> trackers_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace tests

namespace tests {

// Where the code under test looks for the adb server while a test runs: a closed loopback port
// until the test asks for the fake server, then the fake (both through ADB_SERVER_SOCKET). The
// variable is restored when the object goes, the server stopped first.
class AdbServerSocket {
  public:
    AdbServerSocket();
    ~AdbServerSocket();
    AdbServerSocket(const AdbServerSocket&) = delete;
    AdbServerSocket& operator=(const AdbServerSocket&) = delete;

    // Starts the fake server on first use and points ADB_SERVER_SOCKET at it. The first call
    // sets the environment, so it must come before any thread that reads it is started.
    FakeAdbServer& server();

  private:
    std::unique_ptr<FakeAdbServer> server_;
    std::optional<std::string> old_;
};

}  // namespace tests
