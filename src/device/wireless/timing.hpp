#pragma once
// Every delay and bound of the wireless searches in one place. The defaults are the product's
// values; tests shrink them with `set_timing` instead of sleeping through them.
#include <chrono>
#include <cstddef>

namespace wireless {

struct Timing {
    using ms = std::chrono::milliseconds;
    ms scan_window{6'000};          // scan_wireless
    ms pairing_window{4'000};       // scan_pairing_targets
    ms pair_resolve_window{8'000};  // connect-port resolution after pairing
    ms relink_port_window{4'000};   // connect-port look-up of a session's wireless re-link
    ms mdns_pause{300};             // between two mDNS queries
    ms mdns_read_timeout{500};      // socket read time-out of one query
    ms sweep_window{3'000};         // no new connect after this
    ms sweep_connect_timeout{300};  // one TCP connect of the sweep
    std::size_t sweep_max_workers = 32;
};

// The timings in force. `set_timing` is for tests and start-up only.
Timing timing();
void set_timing(const Timing& t);

}  // namespace wireless
