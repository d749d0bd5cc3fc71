#include "runtime/executor.hpp"
#include "runtime/write_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(FifoGate, AdmitsWaitersInArrivalOrder) {
    runtime::FifoGate gate;
    std::mutex order_mu;
    std::vector<int> order;
    auto first = std::make_unique<runtime::FifoGate::Guard>(gate);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto g = gate.lock();
            std::lock_guard lk(order_mu);
            order.push_back(i);
        });
        // Wait until thread i has taken its ticket before starting the next one.
        while (gate.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
    }
    first.reset();
    for (auto& t : threads) t.join();
    ASSERT_EQ(order.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(gate.queued(), 0u);
}

TEST(Runtime, BlockOnPoolPassesResultAndRethrows) {
    EXPECT_EQ(runtime::block_on_pool([] { return 41 + 1; }), 42);
    EXPECT_THROW(runtime::block_on_pool([]() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

TEST(Runtime, TimerFiresAndCancelStopsIt) {
    runtime::Runtime rt(
        {.workers = 1, .blocking = 1, .blocking_idle_timeout = std::chrono::milliseconds(10000)});
    std::promise<void> fired;
    rt.after(5ms, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(2s), std::future_status::ready);

    std::atomic<bool> cancelled_fired{false};
    auto handle = rt.after(50ms, [&] { cancelled_fired = true; });
    handle.cancel();
    std::promise<void> later;
    rt.after(100ms, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_FALSE(cancelled_fired.load());
    rt.shutdown();
}
