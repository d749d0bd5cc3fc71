#include "local_control/limits.hpp"

namespace local_control::limits {

RateLimiter::RateLimiter(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

bool RateLimiter::try_admit() {
    const auto now = clock_();
    std::lock_guard lk(mu_);
    while (!admitted_.empty() && now - admitted_.front() >= kWindow) admitted_.pop_front();
    if (admitted_.size() >= kMaxRequests) return false;
    admitted_.push_back(now);
    return true;
}

std::optional<InFlight::Permit> InFlight::try_acquire() {
    int free = free_.load();
    while (free > 0) {
        if (free_.compare_exchange_weak(free, free - 1)) return Permit(&free_);
    }
    return std::nullopt;
}

}  // namespace local_control::limits
