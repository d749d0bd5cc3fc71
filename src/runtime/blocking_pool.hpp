#pragma once
// The pool for work that waits: on a child process, a socket, a file, a gate. It grows on
// demand: whenever work arrives and no thread is free, it starts one more, up to a generous
// bound, so slow work never holds up the rest. A thread idle for a while ends; the pool joins it.
// Work beyond the bound queues until a thread is free.
//
// Every thread is named and owned by the pool; shutdown() (also run by the destructor) stops
// taking work, lets the queued work run and joins every thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace runtime {

class BlockingPool {
  public:
    struct Options {
        std::string name = "pw-blocking";  // thread name, at most 15 bytes
        std::size_t max_threads = 256;
        std::chrono::milliseconds idle_timeout{10'000};
    };

    explicit BlockingPool(Options options);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `fn` on a pool thread; returns at once. An exception leaving `fn` is dropped. After
    // shutdown() the work is dropped unrun.
    void post(std::function<void()> fn);
    void shutdown();

    // True on a thread of any BlockingPool.
    static bool on_pool_thread();

    // Live threads and the idle ones among them (for tests and diagnostics).
    std::size_t threads() const;
    std::size_t idle() const;

  private:
    void run_worker();
    // Joins threads that retired since the last call; call without mu_ held.
    void reap();

    Options options_;
    mutable std::mutex mu_;  // guards every member below
    std::condition_variable work_cv_;
    std::deque<std::function<void()>> queue_;
    std::unordered_map<std::thread::id, std::thread> live_;
    std::vector<std::thread> retired_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace runtime
