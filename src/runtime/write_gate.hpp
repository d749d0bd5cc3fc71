#pragma once
// A mutex that admits waiters strictly in the order they arrived (a ticket lock). The
// configuration writers queue on one of these so that their read-modify-write cycles run one
// at a time and in the order the commands came in.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace runtime {

class FifoGate {
  public:
    class Guard {
      public:
        explicit Guard(FifoGate& gate) : gate_(&gate) { gate_->acquire(); }
        ~Guard() {
            if (gate_) gate_->release();
        }
        Guard(Guard&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

      private:
        FifoGate* gate_;
    };

    // Blocks until every earlier caller has released the gate.
    void acquire();
    void release();
    Guard lock() { return Guard(*this); }
    // How many callers hold or wait for the gate right now.
    std::uint64_t queued() const;

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
};

}  // namespace runtime
