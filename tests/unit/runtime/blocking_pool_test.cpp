#include "runtime/blocking_pool.hpp"
#include "runtime/executor.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Work that waits until the test opens the gate.
class Gate {
  public:
    void wait() {
        std::unique_lock lk(mu_);
        ++waiting_;
        cv_.wait(lk, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lk(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    int waiting() {
        std::lock_guard lk(mu_);
        return waiting_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

runtime::BlockingPool::Options options(std::size_t max, std::chrono::milliseconds idle = 10s) {
    return {.name = "pw-test-pool", .max_threads = max, .idle_timeout = idle};
}

TEST(BlockingPool, EveryWaitingPieceOfWorkGetsAThreadOfItsOwn) {
    runtime::BlockingPool pool(options(64));
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 24; ++i)
        pool.post([&] {
            gate.wait();
            ++done;
        });
    // All 24 wait at the same time: none waits for another to finish.
    ASSERT_TRUE(tests::eventually([&] { return gate.waiting() == 24; }, 10s)) << gate.waiting();
    EXPECT_EQ(pool.threads(), 24u);
    gate.open();
    ASSERT_TRUE(tests::eventually([&] { return done.load() == 24; }, 10s));
}

TEST(BlockingPool, AnIdleThreadIsReusedBeforeANewOneStarts) {
    runtime::BlockingPool pool(options(64));
    for (int i = 0; i < 5; ++i) {
        std::promise<void> ran;
        pool.post([&] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
        ASSERT_TRUE(tests::eventually([&] { return pool.idle() == 1; }, 10s));
    }
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, WorkBeyondTheBoundQueuesUntilAThreadIsFree) {
    runtime::BlockingPool pool(options(2));
    Gate gate;
    std::promise<void> third;
    pool.post([&] { gate.wait(); });
    pool.post([&] { gate.wait(); });
    ASSERT_TRUE(tests::eventually([&] { return gate.waiting() == 2; }, 10s));
    pool.post([&] { third.set_value(); });
    auto fut = third.get_future();
    // The third piece has no thread: the pool stays at its bound and nothing is free to take it.
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_EQ(pool.idle(), 0u);
    gate.open();
    EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, IdleThreadsRetireAndThePoolGrowsAgain) {
    runtime::BlockingPool pool(options(8, 20ms));
    Gate gate;
    for (int i = 0; i < 3; ++i) pool.post([&] { gate.wait(); });
    ASSERT_TRUE(tests::eventually([&] { return gate.waiting() == 3; }, 10s));
    gate.open();
    ASSERT_TRUE(tests::eventually([&] { return pool.threads() == 0; }, 10s)) << pool.threads();
    std::promise<void> again;
    pool.post([&] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, ShutdownRunsTheQueuedWorkJoinsAndRefusesMore) {
    std::atomic<int> ran{0};
    runtime::BlockingPool pool(options(1));
    Gate gate;
    pool.post([&] {
        gate.wait();
        ++ran;
    });
    for (int i = 0; i < 3; ++i) pool.post([&] { ++ran; });
    ASSERT_TRUE(tests::eventually([&] { return gate.waiting() == 1; }, 10s));
    std::thread opener([&] {
        // shutdown() below waits for the queue: open the gate from outside.
        gate.open();
    });
    pool.shutdown();
    opener.join();
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(pool.threads(), 0u);
    pool.post([&] { ++ran; });
    EXPECT_EQ(ran.load(), 4);
}

TEST(BlockingPool, AThrowingPieceOfWorkLeavesThePoolWorking) {
    runtime::BlockingPool pool(options(1));
    pool.post([] { throw std::runtime_error("boom"); });
    std::promise<void> next;
    pool.post([&] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Runtime, BlockOnPoolRunsInPlaceOnABlockingThread) {
    std::promise<std::pair<std::thread::id, std::thread::id>> ids;
    runtime::instance().spawn_blocking([&] {
        const auto outer = std::this_thread::get_id();
        ids.set_value({outer, runtime::block_on_pool([] { return std::this_thread::get_id(); })});
    });
    auto f = ids.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto [outer, inner] = f.get();
    EXPECT_EQ(outer, inner);
    EXPECT_FALSE(runtime::on_blocking_thread());
}

}  // namespace
