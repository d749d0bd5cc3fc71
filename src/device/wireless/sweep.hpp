#pragma once
// The port sweep: learn this computer's outbound IPv4 address, try a TCP connect to port 5555 of
// every other address of its /24 with at most 32 short-lived workers, ask adb to connect each
// address that answered, and return those adb then lists as ready.
//
// The outbound-address probe, the target list and the TCP connect are seams: tests sweep
// loopback listeners only.
#include "context/handle.hpp"
#include "device/wireless/records.hpp"
#include "foundation/ui_message.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wireless {

using Ipv4 = std::array<std::uint8_t, 4>;

struct SweepTarget {
    Ipv4 ip{};
    std::uint16_t port = 5555;

    auto operator<=>(const SweepTarget&) const = default;
};

inline constexpr std::uint16_t kSweepPort = 5555;

// The local address a UDP socket bound to 0.0.0.0:0 gets when connected (nothing is sent) to
// `remote`:`port`; its text, or an error text.
std::expected<std::string, std::string> local_address_toward(const std::string& remote,
                                                             std::uint16_t port);
// The probe of the product: toward a fixed public address on port 80.
std::expected<std::string, std::string> outbound_address();
// An outbound address the sweep can use: dotted IPv4, not 0.0.0.0, first byte not 127.
std::optional<Ipv4> usable_outbound(const std::string& address);

// Fourth byte 1 to 254 of the local /24, the local address left out, ascending.
std::vector<Ipv4> subnet_hosts(const Ipv4& local);

// One TCP connect with a time-out; true when it was accepted. The socket is closed at once.
bool tcp_probe(const SweepTarget& target, std::chrono::milliseconds timeout);

// State shared by the workers of one sweep; owned by the call.
struct SweepState {
    std::vector<SweepTarget> targets;
    std::atomic<std::size_t> next{0};
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds connect_timeout{300};
    std::function<bool(const SweepTarget&, std::chrono::milliseconds)> connect;
    std::atomic<bool> abort{false};  // set when the sweep could not start all its workers
    std::mutex hits_mu;
    std::vector<SweepTarget> hits;  // in the order the connects succeeded
};

// The worker body: takes indices until the list, the deadline or a cancel ends it.
void sweep_ports(SweepState& state);

// Runs the workers (min(max(targets, 1), limit) threads) and returns the hits sorted
// ascending. The error text is a worker that could not be started.
std::expected<std::vector<SweepTarget>, std::string> run_sweep_workers(
    std::vector<SweepTarget> targets,
    std::function<bool(const SweepTarget&, std::chrono::milliseconds)> connect);

struct SweepSeams {
    std::function<std::expected<std::string, std::string>()> outbound = outbound_address;
    std::function<std::vector<SweepTarget>(const Ipv4& local)> targets;  // default: the /24 on 5555
    std::function<bool(const SweepTarget&, std::chrono::milliseconds)> connect = tcp_probe;
};

// The whole sweep (body of `scan_wireless_ports`). Blocking.
std::expected<std::vector<DiscoveredDevice>, ui_message::UserError> sweep_blocking(
    const app::AppHandle& h, const SweepSeams& seams = {});

std::string to_string(const Ipv4& ip);

}  // namespace wireless
