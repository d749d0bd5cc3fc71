#pragma once
// The adb server's mDNS service list: one query ("host:mdns:services"), the service-line parser
// and the collection loop that polls the list for a window of time. The loop is shared by the
// scans, the connect-port resolution after pairing and the re-linking of a saved wifi device.
#include "context/handle.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace wireless {

enum class MdnsKind {
    Pairing,  // "_adb-tls-pairing._tcp": waits to be paired with a code
    Connect,  // "_adb-tls-connect._tcp": wireless-debugging connections
    Legacy,   // "_adb._tcp": classic TCP debugging
};

struct MdnsService {
    std::string ip;  // the host as written in the line; known to be dotted-decimal IPv4
    std::uint16_t port = 0;
    MdnsKind kind = MdnsKind::Connect;

    bool operator==(const MdnsService&) const = default;
};

using MdnsResult = std::expected<std::vector<MdnsService>, std::string>;
// One mDNS query; the production one talks to the adb server, tests script their own.
using MdnsQuery = std::function<MdnsResult()>;

// The services of a reply text in line order. Lines that are not service lines are skipped;
// it cannot fail.
std::vector<MdnsService> parse_mdns_services(std::string_view text);

// One query against the adb server of the application: connect, 500 ms read time-out, frame
// "host:mdns:services", status, one frame, parse. Returns the query's error text on failure.
MdnsResult mdns_query(const app::AppHandle& h);

struct CollectPlan {
    std::chrono::milliseconds window{0};
    std::vector<MdnsKind> keep;  // the kinds to collect
    // Tested after every query over everything collected so far; true ends the loop early.
    std::function<bool(const std::vector<MdnsService>&)> early_stop;
};

// Polls `query` until the window ends, `SCAN_CANCELLED` is set or `early_stop` holds. The first
// query always runs. Returns the kept services keyed by (ip text, port), first seen winning, in
// key order; or the last error text when every query failed and no cancel came. Clears
// `SCAN_CANCELLED` when it starts.
MdnsResult collect_services(const MdnsQuery& query, const CollectPlan& plan);

// The services in key order (ip text byte by byte, then port); the first of equal keys is kept.
std::vector<MdnsService> dedupe_by_address(const std::vector<MdnsService>& services);

}  // namespace wireless
