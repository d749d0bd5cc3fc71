#include "runtime/executor.hpp"

#include "runtime/blocking_pool.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <pthread.h>
#include <atomic>
#include <mutex>
#include <thread>

namespace runtime {

namespace {

void name_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

struct TimerState {
    explicit TimerState(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
};

}  // namespace

struct Runtime::Impl {
    explicit Impl(PoolSizes sizes)
        : workers(sizes.workers),
          blocking({.name = "pw-blocking",
                    .max_threads = sizes.blocking,
                    .idle_timeout = sizes.blocking_idle_timeout}),
          guard(io.get_executor()) {
        asio::post(workers, [] {});
        timer_thread = std::thread([this] {
            name_thread("pw-timer");
            io.run();
        });
    }

    asio::thread_pool workers;
    BlockingPool blocking;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::thread timer_thread;
    std::once_flag stopped;
};

Runtime::Runtime(PoolSizes sizes) : impl_(std::make_unique<Impl>(sizes)) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> fn) {
    asio::post(impl_->workers, [fn = std::move(fn)] {
        name_thread("pw-worker");
        fn();
    });
}

void Runtime::spawn_blocking(std::function<void()> fn) {
    impl_->blocking.post(std::move(fn));
}

bool on_blocking_thread() {
    return BlockingPool::on_pool_thread();
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto state = std::make_shared<TimerState>(impl_->io);
    state->timer.expires_after(delay);
    state->timer.async_wait([state, fn = std::move(fn)](const std::error_code& ec) {
        if (!ec && !state->cancelled.load()) fn();
    });
    return TimerHandle(state);
}

void Runtime::shutdown() {
    if (!impl_) return;
    std::call_once(impl_->stopped, [this] {
        impl_->guard.reset();
        impl_->io.stop();
        if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
        impl_->workers.join();
        impl_->blocking.shutdown();
    });
}

void TimerHandle::cancel() {
    if (!state_) return;
    auto* st = static_cast<TimerState*>(state_.get());
    st->cancelled.store(true);
    asio::post(st->timer.get_executor(),
               [s = state_] { static_cast<TimerState*>(s.get())->timer.cancel(); });
}

Runtime& instance() {
    static Runtime rt;
    return rt;
}

}  // namespace runtime
