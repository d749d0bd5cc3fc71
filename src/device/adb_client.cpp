// adb host-protocol client over plain POSIX sockets. The receive time-out (SO_RCVTIMEO) makes a
// blocking read come back with EAGAIN, which the status and frame loops treat as "no data yet"
// and check their own deadlines.
#include "device/adb_client.hpp"
#include "foundation/text.hpp"

#include "context/tool_folder.hpp"
#include "device/runner.hpp"
#include "device/timing.hpp"
#include "foundation/config_records.hpp"

#include <fmt/format.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace device {

namespace {

std::mutex g_guard_mu;
ConnectGuard g_guard;

std::mutex g_timing_mu;
Timing g_timing;

std::string os_text(int err) {
    return std::strerror(err);
}

constexpr std::size_t kMaxFrame = 0x8000;
constexpr std::size_t kReadChunk = 4096;

// An environment variable, trimmed; nullopt when unset or not valid UTF-8.
std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string_view s(v);
    if (text::utf8_lossy(s) != s) return std::nullopt;
    return text::trimmed(s);
}

// Splits "host:port" at the last ':' and removes the brackets of an IPv6 host.
bool split_endpoint(const std::string& endpoint, std::string& host, std::string& port) {
    auto colon = endpoint.rfind(':');
    if (colon == std::string::npos) return false;
    host = endpoint.substr(0, colon);
    port = endpoint.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return true;
}

}  // namespace

Timing timing() {
    std::lock_guard lk(g_timing_mu);
    return g_timing;
}

void set_timing(const Timing& t) {
    std::lock_guard lk(g_timing_mu);
    g_timing = t;
}

void set_connect_guard(ConnectGuard guard) {
    std::lock_guard lk(g_guard_mu);
    g_guard = std::move(guard);
}

std::optional<std::string> check_connect(const sockaddr* addr, socklen_t len) {
    ConnectGuard guard;
    {
        std::lock_guard lk(g_guard_mu);
        guard = g_guard;
    }
    if (!guard) return std::nullopt;
    return guard(addr, len);
}

bool is_read_timeout(const IoError& e) {
    return e.code == EAGAIN || e.code == EWOULDBLOCK || e.code == ETIMEDOUT || e.code == EINTR;
}

// ---- AdbStream ----

AdbStream::~AdbStream() {
    if (fd_ >= 0) ::close(fd_);
}

AdbStream::AdbStream(AdbStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

AdbStream& AdbStream::operator=(AdbStream&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

std::expected<AdbStream, std::string> AdbStream::connect(const std::string& endpoint) {
    std::string host, port;
    if (!split_endpoint(endpoint, host, port))
        return std::unexpected(std::string("invalid socket address"));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::string last = "could not resolve to any addresses";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (auto refused = check_connect(ai->ai_addr, ai->ai_addrlen)) {
            last = *refused;
            continue;
        }
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = os_text(errno);
            continue;
        }
        int r;
        do {
            r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        } while (r != 0 && errno == EINTR);
        if (r == 0) {
            ::freeaddrinfo(res);
            return AdbStream(fd);
        }
        last = os_text(errno);
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return std::unexpected(last);
}

std::expected<void, std::string> AdbStream::set_read_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;  // zero would mean "no time-out"
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return std::unexpected(os_text(errno));
    return {};
}

std::expected<void, std::string> AdbStream::write_all(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::size_t, IoError> AdbStream::read_some(char* buf, std::size_t len) {
    ssize_t n = ::recv(fd_, buf, len, 0);
    if (n < 0) {
        int e = errno;
        return std::unexpected(IoError{e, os_text(e)});
    }
    return static_cast<std::size_t>(n);
}

void AdbStream::shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// ---- texts ----

// ---- endpoint ----

bool is_port(std::string_view text) {
    if (text.empty()) return false;
    // Leading zeros do not make a number longer than it is ("05037" is 5037).
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 65535) return false;
    }
    return true;
}

std::string server_endpoint() {
    if (auto sock = env_var("ADB_SERVER_SOCKET"); sock && sock->rfind("tcp:", 0) == 0) {
        std::string rest = sock->substr(4);
        auto colon = rest.rfind(':');
        if (colon != std::string::npos && colon > 0 &&
            is_port(std::string_view(rest).substr(colon + 1)))
            return rest;
    }
    std::string host = "127.0.0.1";
    if (auto addr = env_var("ANDROID_ADB_SERVER_ADDRESS"); addr && !addr->empty()) host = *addr;
    std::string port = "5037";
    if (auto p = env_var("ANDROID_ADB_SERVER_PORT"); p && !p->empty()) {
        if (!is_port(*p)) return "127.0.0.1:5037";
        port = *p;
    }
    if (host.find(':') != std::string::npos && host.front() != '[')
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// ---- frames ----

std::string encode_frame(std::string_view request) {
    return fmt::format("{:04x}", request.size()) + std::string(request);
}

std::expected<std::optional<std::string>, std::string> FrameReader::next_frame() {
    if (buf_.size() < 4) return std::optional<std::string>{};
    std::size_t len = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        char c = buf_[static_cast<std::size_t>(i)];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else {
            ok = false;
            break;
        }
        len = len * 16 + static_cast<std::size_t>(d);
    }
    if (!ok || len > kMaxFrame) {
        buf_.clear();
        return std::unexpected(std::string("adb 服务端返回了无法解析的帧长度"));
    }
    if (buf_.size() < 4 + len) return std::optional<std::string>{};
    std::string payload = text::utf8_lossy(std::string_view(buf_).substr(4, len));
    buf_.erase(0, 4 + len);
    return std::optional<std::string>(std::move(payload));
}

std::optional<std::string> FrameReader::broken_tail() {
    if (buf_.empty()) return std::nullopt;
    auto n = buf_.size();
    buf_.clear();
    return fmt::format("连接在帧中途结束（已读 {} 字节）", n);
}

std::expected<void, std::string> read_status(AdbStream& stream) {
    const auto deadline = std::chrono::steady_clock::now() + timing().status_deadline;
    char status[4];
    std::size_t got = 0;
    while (got < 4) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::string("等待 adb 服务端响应超时"));
        auto r = stream.read_some(status + got, 4 - got);
        if (!r) {
            if (is_read_timeout(r.error())) continue;
            return std::unexpected(fmt::format("读取 adb 服务端响应失败：{}", r.error().text));
        }
        if (*r == 0) return std::unexpected(std::string("adb 服务端在响应前关闭了连接"));
        got += *r;
    }
    std::string_view s(status, 4);
    if (s == "OKAY") return {};
    if (s == "FAIL") {
        auto reason = read_one_frame(stream);
        return std::unexpected(fmt::format("adb 服务端拒绝了请求：{}",
                                           reason ? *reason : std::string("（未附带原因）")));
    }
    return std::unexpected(
        fmt::format("adb 服务端返回了无法识别的应答：{}", text::debug_quote(text::utf8_lossy(s))));
}

std::expected<std::string, std::string> read_one_frame(AdbStream& stream) {
    FrameReader reader;
    const auto deadline = std::chrono::steady_clock::now() + timing().frame_deadline;
    char buf[kReadChunk];
    for (;;) {
        auto next = reader.next_frame();
        if (!next) return std::unexpected(next.error());
        if (*next) return std::move(**next);
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::string("等待 adb 服务端响应超时"));
        auto r = stream.read_some(buf, sizeof buf);
        if (!r) {
            if (is_read_timeout(r.error())) continue;
            return std::unexpected(fmt::format("读取 adb 服务端响应失败：{}", r.error().text));
        }
        if (*r == 0) {
            if (auto tail = reader.broken_tail()) return std::unexpected(*tail);
            return std::unexpected(std::string("adb 服务端在响应前关闭了连接"));
        }
        reader.append(std::string_view(buf, *r));
    }
}

// ---- connecting ----

std::expected<void, std::string> ensure_server_running(const std::filesystem::path& scrcpy_dir) {
    const auto adb = scrcpy_dir / "adb";
    const auto missing = fmt::format("运行环境内未找到 {}，设备状态暂不可用", "adb");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(adb, ec)) return std::unexpected(missing);
    auto first = run_captured(adb.string(), {"start-server"}, 10);
    if (first) return {};
    std::string second;
    if (!std::filesystem::is_regular_file(adb, ec)) {
        second = missing;
    } else {
        auto devices = run_captured(adb.string(), {"devices"}, 10);
        if (devices) {
            (void)parse_device_list(*devices);
            return {};
        }
        second = devices.error();
    }
    return std::unexpected(fmt::format("{}（改用 adb devices 亦失败：{}）", first.error(), second));
}

std::expected<AdbStream, std::string> connect_server(const app::AppHandle& handle) {
    const auto endpoint = server_endpoint();
    if (auto s = AdbStream::connect(endpoint)) return s;
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return std::unexpected(dir.error());
    if (auto started = ensure_server_running(*dir); !started)
        return std::unexpected(started.error());
    std::string last;
    for (auto delay : timing().reconnect_delays) {
        std::this_thread::sleep_for(delay);
        auto s = AdbStream::connect(endpoint);
        if (s) return s;
        last = s.error();
    }
    return std::unexpected(fmt::format("无法连接 adb 服务端（{}）：{}", endpoint, last));
}

std::expected<std::string, std::string> query_once(std::string_view request) {
    const auto endpoint = server_endpoint();
    auto stream = AdbStream::connect(endpoint);
    if (!stream)
        return std::unexpected(
            fmt::format("无法连接 adb 服务端（{}）：{}", endpoint, stream.error()));
    if (auto r = stream->set_read_timeout(timing().read_timeout); !r)
        return std::unexpected(fmt::format("设置读超时失败：{}", r.error()));
    if (auto r = stream->write_all(encode_frame(request)); !r)
        return std::unexpected(fmt::format("向 adb 服务端发送请求失败：{}", r.error()));
    if (auto r = read_status(*stream); !r) return std::unexpected(r.error());
    return read_one_frame(*stream);
}

std::expected<ProbeList, std::string> query_devices_now() {
    auto frame = query_once("host:devices");
    if (!frame) return std::unexpected(frame.error());
    return parse_device_list(*frame);
}

// ---- device lists ----

bool is_network_transport_id(std::string_view serial) {
    constexpr std::string_view tls = "._adb-tls-";
    constexpr std::string_view tcp = "._adb._tcp";
    if (serial.find(tls) != std::string_view::npos) return true;
    if (serial.size() >= tcp.size() && serial.substr(serial.size() - tcp.size()) == tcp)
        return true;
    return serial.find(':') != std::string_view::npos;
}

ProbeList parse_device_list(std::string_view text) {
    static const std::set<std::string_view> not_ready = {
        "offline", "unauthorized", "recovery", "sideload", "bootloader", "rescue", "no"};
    ProbeList list;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = (nl == std::string_view::npos) ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view tokens[2];
        int count = 0;
        std::size_t i = 0;
        while (i < line.size() && count < 2) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            std::size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i > start) tokens[count++] = line.substr(start, i - start);
        }
        if (count < 2) continue;
        if (tokens[1] == "device") {
            list.ready.emplace(tokens[0]);
        } else if (not_ready.contains(tokens[1])) {
            if (!is_network_transport_id(tokens[0])) list.pending.emplace(tokens[0]);
        }
    }
    return list;
}

}  // namespace device
