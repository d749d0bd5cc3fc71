#include "device/wireless/timing.hpp"

#include <mutex>

namespace wireless {

namespace {
std::mutex g_mu;
Timing g_timing;
}  // namespace

Timing timing() {
    std::lock_guard lk(g_mu);
    return g_timing;
}

void set_timing(const Timing& t) {
    std::lock_guard lk(g_mu);
    g_timing = t;
}

}  // namespace wireless
