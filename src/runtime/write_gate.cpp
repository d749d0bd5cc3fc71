#include "runtime/write_gate.hpp"

namespace runtime {

void FifoGate::acquire() {
    std::unique_lock lk(mu_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lk, [&] { return now_serving_ == ticket; });
}

void FifoGate::release() {
    {
        std::lock_guard lk(mu_);
        ++now_serving_;
    }
    cv_.notify_all();
}

std::uint64_t FifoGate::queued() const {
    std::lock_guard lk(mu_);
    return next_ticket_ - now_serving_;
}

}  // namespace runtime
