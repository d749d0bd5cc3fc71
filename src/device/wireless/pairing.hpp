#pragma once
// Pairing a device by its code, resolving its connect port over mDNS, and joining it: adb
// connect, a check that adb lists it as ready, and recording it as a saved wifi device.
#include "context/handle.hpp"
#include "device/wireless/mdns.hpp"
#include "device/wireless/records.hpp"
#include "foundation/ui_message.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wireless {

using ui_message::UserError;

struct PairAddress {
    std::string host;  // brackets of an IPv6 literal removed
    std::uint16_t port = 5555;
};

// "host:port" (the host optionally bracketed) or a bare host (port 5555). Nothing when the
// trimmed text is empty, the port is not 1-65535 or the host is empty.
std::optional<PairAddress> parse_pair_address(std::string_view address);

// The host as it stands before ":port" in an adb target: an IPv6 host (one holding ':') in
// brackets ("[fe80::1]"), any other host as it is. A host typed with its brackets keeps them.
std::string adb_host(std::string_view host);

// The adb target of a host and a port: "host:port", with an IPv6 host kept in brackets
// ("[fe80::1]:37123") so adb can tell the port from the address.
std::string adb_target(std::string_view host, std::uint16_t port);

// The lowest port of a non-pairing service announced for exactly `ip` (text comparison), other
// than `exclude`; nothing when there is none.
std::optional<std::uint16_t> pick_connect_port(const std::vector<MdnsService>& services,
                                               std::string_view ip,
                                               std::optional<std::uint16_t> exclude);

// The connect port of `ip` within `window`, polling with `query`; stops at the first query that
// gives one. The error is "未能解析出 {} 的连接端口：…" or the last query's error text.
std::expected<std::uint16_t, std::string> resolve_port_with(const MdnsQuery& query,
                                                            std::string_view ip,
                                                            std::optional<std::uint16_t> exclude,
                                                            std::chrono::milliseconds window);
// The same against the application's adb server.
std::expected<std::uint16_t, std::string> resolve_port_within(const app::AppHandle& h,
                                                              const std::string& ip,
                                                              std::optional<std::uint16_t> exclude,
                                                              std::chrono::milliseconds window);

// Connects `ip:port`, checks adb lists it ready, and saves it (a new wifi device, or the new
// port of the first saved wifi device with that address). Blocking.
std::expected<WirelessJoin, UserError> join_blocking(const app::AppHandle& h,
                                                     const std::filesystem::path& scrcpy_dir,
                                                     const std::string& ip, std::uint16_t port,
                                                     const std::optional<std::string>& alias);

// The bodies of `pair_wireless` and `join_wireless` (blocking).
std::expected<WirelessJoin, UserError> pair_blocking(const app::AppHandle& h,
                                                     const PairRequest& request);
std::expected<WirelessJoin, UserError> join_request_blocking(const app::AppHandle& h,
                                                             const JoinRequest& request);

}  // namespace wireless
