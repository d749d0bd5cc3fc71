#pragma once
// The controller of the local control service. Until the service itself is built, reconcile
// only records the wanted state.
#include <atomic>

namespace local_control {

class LocalControlRuntime {
public:
    // Brings the service in line with `wanted` (on or off). Runs one reconcile at a time.
    void reconcile(bool wanted);
    bool wanted() const { return wanted_.load(); }

private:
    std::atomic<bool> wanted_{false};
};

}  // namespace local_control
