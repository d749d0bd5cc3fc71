#pragma once
// The client side of the adb host protocol: where the server listens, connecting (starting the
// server through the adb of the scrcpy folder when nobody listens), request framing, status and
// reply frames, the one-shot device list and its parsing.
//
// Every function blocks the calling thread and keeps no state between calls; each query opens a
// connection of its own. Failures are Chinese error texts that callers pass up unchanged.
#include "context/handle.hpp"

#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace device {

// The parsed device list: serials in state "device", and serials in a not-ready state (network
// transport ids left out of the latter).
struct ProbeList {
    std::set<std::string> ready;
    std::set<std::string> pending;
    bool operator==(const ProbeList&) const = default;
};

// An I/O failure of a socket: the errno value and the OS message.
struct IoError {
    int code = 0;
    std::string text;
};

// True for the expiry of a socket receive time-out ("would block", "timed out", "interrupted").
bool is_read_timeout(const IoError& e);

// A connected TCP stream to the adb server. Move-only; closes on destruction.
class AdbStream {
  public:
    AdbStream() = default;
    explicit AdbStream(int fd) : fd_(fd) {}
    ~AdbStream();
    AdbStream(AdbStream&& o) noexcept;
    AdbStream& operator=(AdbStream&& o) noexcept;
    AdbStream(const AdbStream&) = delete;
    AdbStream& operator=(const AdbStream&) = delete;

    // Connects to "host:port" (a bracketed IPv6 host allowed), trying every resolved address in
    // turn with the OS default connect time-out. The error is the OS message of the last try.
    static std::expected<AdbStream, std::string> connect(const std::string& endpoint);

    // Error: the OS message.
    std::expected<void, std::string> set_read_timeout(std::chrono::milliseconds timeout);
    std::expected<void, std::string> write_all(std::string_view bytes);
    // Bytes read (0: the peer closed the connection) or the failure.
    std::expected<std::size_t, IoError> read_some(char* buf, std::size_t len);
    // Wakes a reader blocked on this stream from another thread (used to stop the status thread).
    void shutdown();
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Every TCP connect of the device module asks this guard first; a non-empty answer refuses the
// connect with that text. Tests install one that refuses anything outside loopback.
using ConnectGuard = std::function<std::optional<std::string>(const sockaddr* addr, socklen_t len)>;
void set_connect_guard(ConnectGuard guard);
// The guard's verdict for one address (nullopt: allowed).
std::optional<std::string> check_connect(const sockaddr* addr, socklen_t len);

// The endpoint text from ADB_SERVER_SOCKET, ANDROID_ADB_SERVER_ADDRESS, ANDROID_ADB_SERVER_PORT.
std::string server_endpoint();

// Four lowercase hex digits of the request's byte length, then the request.
std::string encode_frame(std::string_view request);

// Cuts reply frames out of the bytes received from a stream.
class FrameReader {
  public:
    void append(std::string_view bytes) { buf_.append(bytes); }
    // An error text (the buffer is emptied); nullopt when more bytes are needed; else the next
    // frame's payload as text (invalid UTF-8 replaced).
    std::expected<std::optional<std::string>, std::string> next_frame();
    // nullopt when empty; else "连接在帧中途结束（已读 {} 字节）" and the buffer is emptied.
    std::optional<std::string> broken_tail();
    std::size_t buffered() const { return buf_.size(); }

  private:
    std::string buf_;
};

// Reads the four status bytes: success for "OKAY", the refusal text for "FAIL", else an error.
std::expected<void, std::string> read_status(AdbStream& stream);
// Reads exactly one reply frame; bytes after it are discarded.
std::expected<std::string, std::string> read_one_frame(AdbStream& stream);

// Connects to the server, starting it with the adb of the scrcpy folder when the first connect
// fails, then retrying four times after growing delays.
std::expected<AdbStream, std::string> connect_server(const app::AppHandle& handle);
// Runs "adb start-server" of the folder (falling back to "adb devices").
std::expected<void, std::string> ensure_server_running(const std::filesystem::path& scrcpy_dir);

// One "host:devices" query; never starts the server.
std::expected<ProbeList, std::string> query_devices_now();
// Connects (no server start), sends one request and returns the reply frame: the shared shape of
// every one-shot host query ("host:devices", "host:mdns:services", ...).
std::expected<std::string, std::string> query_once(std::string_view request);

ProbeList parse_device_list(std::string_view text);
bool is_network_transport_id(std::string_view serial);
bool is_port(std::string_view text);

}  // namespace device
