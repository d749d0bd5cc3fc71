#pragma once
// The process-wide async runtime: a fixed pool of workers for short tasks, an elastic pool for
// work that waits (command bodies, adb, child processes, files; see blocking_pool.hpp), and a
// timer thread. Owned by `runtime::Runtime`; `runtime::instance()` starts it on first use and it
// is joined at process exit (or explicitly with `shutdown()`).
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace runtime {

struct PoolSizes {
    std::size_t workers = 4;
    // The bound of the elastic pool; it runs as many threads as there is waiting work, up to this.
    std::size_t blocking = 256;
    std::chrono::milliseconds blocking_idle_timeout{10'000};
};

class TimerHandle;

class Runtime {
  public:
    explicit Runtime(PoolSizes sizes = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `fn` on a worker thread; returns at once. For short work that never waits.
    void spawn(std::function<void()> fn);
    // Runs `fn` on the blocking pool; returns at once. For work that may wait.
    void spawn_blocking(std::function<void()> fn);
    // Runs `fn` once after `delay` on the timer thread. Keep timer callbacks short: hand longer
    // work to `spawn`. The returned handle cancels the timer when `cancel()` is called.
    TimerHandle after(std::chrono::milliseconds delay, std::function<void()> fn);

    // Stops accepting work, waits for queued work and joins every thread.
    void shutdown();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<void> state) : state_(std::move(state)) {}
    // Cancels the timer if it has not fired yet; safe to call more than once.
    void cancel();
    bool valid() const { return state_ != nullptr; }

  private:
    std::shared_ptr<void> state_;
};

// The runtime of this process, started on first use.
Runtime& instance();

// True on a thread of the blocking pool.
bool on_blocking_thread();

// Runs `fn` on the blocking pool and waits for its result from the calling thread; on a thread of
// the blocking pool it runs `fn` in place, since that thread may wait anyway. An exception
// escaping `fn` reaches the caller; `download::run_blocking` turns it into the failure text of the
// calling command.
template <class F>
auto block_on_pool(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    if (on_blocking_thread())
        (*task)();
    else
        instance().spawn_blocking([task] { (*task)(); });
    return fut.get();
}

}  // namespace runtime
