#include "device/wireless/sweep.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"

#include "device/adb_client.hpp"
#include "device/wireless/cancel.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/text.hpp"
#include "device/wireless/timing.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>

namespace wireless {

namespace {

constexpr std::string_view kScope = "device";
// Any routable address outside the local network does; the socket only learns its route.
constexpr const char* kPublicProbeAddress = "1.1.1.1";
constexpr std::uint16_t kPublicProbePort = 80;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in to_sockaddr(const Ipv4& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, ip.data(), 4);
    return sa;
}

}  // namespace

std::string to_string(const Ipv4& ip) {
    return text::format_ipv4(ip);
}

std::expected<std::string, std::string> local_address_toward(const std::string& remote,
                                                             std::uint16_t port) {
    auto ip = text::parse_ipv4(remote);
    if (!ip) return std::unexpected(fmt::format("不是 IPv4 地址：{}", remote));
    Fd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return std::unexpected(std::system_category().message(errno));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        return std::unexpected(std::system_category().message(errno));
    }
    sockaddr_in to = to_sockaddr(*ip, port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return std::unexpected(std::system_category().message(errno));
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return std::unexpected(std::system_category().message(errno));
    }
    char buf[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&local);
        ::inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf);
    } else if (local.ss_family == AF_INET6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&local);
        ::inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof buf);
    } else {
        return std::unexpected(std::string("未知的地址族"));
    }
    return std::string(buf);
}

std::expected<std::string, std::string> outbound_address() {
    return local_address_toward(kPublicProbeAddress, kPublicProbePort);
}

std::optional<Ipv4> usable_outbound(const std::string& address) {
    auto ip = text::parse_ipv4(address);
    if (!ip) return std::nullopt;  // IPv6 or anything else
    if (*ip == Ipv4{0, 0, 0, 0}) return std::nullopt;
    if ((*ip)[0] == 127) return std::nullopt;
    return ip;
}

std::vector<Ipv4> subnet_hosts(const Ipv4& local) {
    std::vector<Ipv4> out;
    out.reserve(254);
    for (int last = 1; last <= 254; ++last) {
        Ipv4 a{local[0], local[1], local[2], static_cast<std::uint8_t>(last)};
        if (a != local) out.push_back(a);
    }
    return out;
}

bool tcp_probe(const SweepTarget& target, std::chrono::milliseconds timeout) {
    Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return false;
    sockaddr_in to = to_sockaddr(target.ip, target.port);
    // The device module's connect guard sees every outbound connect (tests keep it on loopback).
    if (device::check_connect(reinterpret_cast<sockaddr*>(&to), sizeof to)) return false;
    int rc = ::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{s.fd, POLLOUT, 0};
    int n;
    do {
        n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return false;
    return so_error == 0;
}

void sweep_ports(SweepState& state) {
    for (;;) {
        std::size_t i = state.next.fetch_add(1);
        if (i >= state.targets.size() || SCAN_CANCELLED.load() || state.abort.load()) return;
        if (std::chrono::steady_clock::now() >= state.deadline) return;
        const SweepTarget& t = state.targets[i];
        if (state.connect(t, state.connect_timeout)) {
            std::lock_guard lk(state.hits_mu);
            state.hits.push_back(t);
        }
    }
}

std::expected<std::vector<SweepTarget>, std::string> run_sweep_workers(
    std::vector<SweepTarget> targets,
    std::function<bool(const SweepTarget&, std::chrono::milliseconds)> connect) {
    const Timing t = timing();
    SweepState state;
    state.targets = std::move(targets);
    state.deadline = std::chrono::steady_clock::now() + t.sweep_window;
    state.connect_timeout = t.sweep_connect_timeout;
    state.connect = std::move(connect);

    const std::size_t count = std::min(std::max<std::size_t>(state.targets.size(), 1),
                                       std::max<std::size_t>(t.sweep_max_workers, 1));
    std::vector<std::thread> workers;
    workers.reserve(count);
    std::string start_error;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            workers.emplace_back([&state] {
                pthread_setname_np(pthread_self(), "pw-port-sweep");
                sweep_ports(state);
            });
        } catch (const std::system_error& e) {
            start_error = e.what();
            state.abort.store(true);
            break;
        }
    }
    for (auto& w : workers) w.join();
    if (!start_error.empty()) return std::unexpected(start_error);
    std::sort(state.hits.begin(), state.hits.end());
    return std::move(state.hits);
}

std::expected<std::vector<DiscoveredDevice>, ui_message::UserError> sweep_blocking(
    const app::AppHandle& h, const SweepSeams& seams) {
    using ui_message::UserError;
    auto o = ops();
    auto outbound = seams.outbound ? seams.outbound() : outbound_address();
    std::optional<Ipv4> local;
    if (outbound) local = usable_outbound(*outbound);
    if (!local) return std::unexpected(UserError::make("wireless.sweepUnavailable"));

    std::vector<SweepTarget> targets;
    if (seams.targets) {
        targets = seams.targets(*local);
    } else {
        for (const auto& ip : subnet_hosts(*local)) targets.push_back(SweepTarget{ip, kSweepPort});
    }
    logger::info(kScope, fmt::format("本机出口 IPv4 为 {}，开始扫描 {} 个地址的 {} 端口",
                                     to_string(*local), targets.size(), kSweepPort));

    SCAN_CANCELLED.store(false);
    auto hits = run_sweep_workers(std::move(targets), seams.connect ? seams.connect : tcp_probe);
    if (!hits) {
        return std::unexpected(UserError::from(fmt::format("后台任务执行失败：{}", hits.error())));
    }
    if (hits->empty()) {
        logger::info(kScope, "端口扫描结束：没有探测到可连的端口");
        return std::vector<DiscoveredDevice>{};
    }

    auto dir = o->environment_dir(h);
    if (!dir) return std::unexpected(dir.error());

    // adb connect output of the hits whose connect returned success, by target.
    std::vector<std::pair<std::string, std::string>> connected;
    for (const auto& hit : *hits) {
        if (SCAN_CANCELLED.load()) break;
        std::string target = fmt::format("{}:{}", to_string(hit.ip), hit.port);
        auto out = o->connect_link(*dir, target);
        if (out) {
            connected.emplace_back(target, ::text::trimmed(*out));
        } else {
            logger::warn(kScope,
                         fmt::format("端口扫描命中但连接失败（{}）：{}", target, out.error()));
        }
    }

    o->refresh_probe(h);
    o->publish_status(h);
    std::set<std::string> ready;
    if (auto live = o->live_devices(h)) ready = std::move(*live);

    // A successful "adb connect" exit says nothing by itself; a hit counts as connected only once
    // adb lists it as ready.
    for (const auto& [target, out] : connected) {
        if (ready.contains(target)) {
            logger::info(kScope, fmt::format("端口扫描命中并已发起连接：{}", target));
        } else {
            logger::warn(kScope, fmt::format("端口扫描命中但连接失败（{}）：{}", target,
                                             out.empty() ? std::string("设备仍不可达") : out));
        }
    }

    std::vector<MdnsService> services;
    for (const auto& hit : *hits) {
        std::string ip = to_string(hit.ip);
        if (ready.contains(fmt::format("{}:{}", ip, hit.port))) {
            services.push_back(MdnsService{ip, hit.port, MdnsKind::Legacy});
        }
    }
    auto found = to_discovered(h, services, "sweep");
    logger::info(kScope, fmt::format("端口扫描结束：{} 台可连接", found.size()));
    return found;
}

}  // namespace wireless
