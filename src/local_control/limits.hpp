#pragma once
// The two load limits of the local control service: a global rate limit over admitted requests
// and a cap on requests in flight. One of each per running server, shared by every client.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace local_control::limits {

// The monotonic clock the rate limiter reads; tests pass a clock they move by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// At most `kMaxRequests` admitted requests in any window of `kWindow`.
class RateLimiter {
  public:
    static constexpr std::size_t kMaxRequests = 60;
    static constexpr std::chrono::seconds kWindow{10};

    // An empty clock reads std::chrono::steady_clock.
    explicit RateLimiter(Clock clock = {});

    // Forgets instants that are `kWindow` old or older; with fewer than `kMaxRequests` left,
    // records now and answers true; otherwise records nothing and answers false.
    bool try_admit();

  private:
    Clock clock_;
    std::mutex mu_;                                               // guards admitted_
    std::deque<std::chrono::steady_clock::time_point> admitted_;  // oldest first
};

// A counting semaphore that never waits: a permit is taken with a compare-and-swap or not at all.
class InFlight {
  public:
    static constexpr int kPermits = 32;

    class Permit {
      public:
        Permit() = default;
        explicit Permit(std::atomic<int>* free) : free_(free) {}
        Permit(Permit&& o) noexcept : free_(std::exchange(o.free_, nullptr)) {}
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                release();
                free_ = std::exchange(o.free_, nullptr);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

      private:
        void release() {
            if (free_) free_->fetch_add(1);
            free_ = nullptr;
        }
        std::atomic<int>* free_ = nullptr;
    };

    explicit InFlight(int permits = kPermits) : free_(permits) {}
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // A permit, or nothing when all are taken. The permit must not outlive this object.
    std::optional<Permit> try_acquire();
    int available() const { return free_.load(); }

  private:
    std::atomic<int> free_;
};

}  // namespace local_control::limits
