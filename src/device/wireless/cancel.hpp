#pragma once
// The one stop flag of every wireless search (mDNS scans, connect-port resolution, the port
// sweep). `cancel_wireless_scan` sets it; every search clears it when it starts, so a cancel
// stops whatever runs at that moment and a cancel sent while nothing runs stops nothing later.
#include <atomic>

namespace wireless {

extern std::atomic<bool> SCAN_CANCELLED;

}  // namespace wireless
