#pragma once
// Every delay, deadline and time-out of the device module's adb client, runner and status thread
// in one place. The defaults are the production values; tests shrink them with set_timing so that
// back-off, ticks and deadlines run in milliseconds.
#include <array>
#include <chrono>

namespace device {

struct Timing {
    using ms = std::chrono::milliseconds;
    // Status thread: the wait-loop sleep and the delays after failed attempts, by delay index.
    ms tick{500};
    std::array<ms, 5> backoff{ms{1000}, ms{2000}, ms{5000}, ms{10000}, ms{30000}};
    // Socket receive time-out set after every connect.
    ms read_timeout{500};
    // Deadlines for the four status bytes and for one reply frame.
    ms status_deadline{5000};
    ms frame_deadline{5000};
    // Delays before the reconnect attempts after a server start.
    std::array<ms, 4> reconnect_delays{ms{50}, ms{100}, ms{200}, ms{400}};
    // One "second" of the runner's whole-second time-outs, and its poll interval.
    ms runner_second{1000};
    ms runner_poll{30};
};

// The timing in force (a copy).
Timing timing();
void set_timing(const Timing& t);

}  // namespace device
