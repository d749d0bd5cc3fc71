#include "runtime/blocking_pool.hpp"

#include <pthread.h>

#include <system_error>

namespace runtime {

namespace {

thread_local bool t_on_pool = false;

}  // namespace

BlockingPool::BlockingPool(Options options) : options_(std::move(options)) {
    if (options_.max_threads == 0) options_.max_threads = 1;
}

BlockingPool::~BlockingPool() {
    shutdown();
}

bool BlockingPool::on_pool_thread() {
    return t_on_pool;
}

void BlockingPool::post(std::function<void()> fn) {
    reap();
    std::lock_guard lk(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
    // Every idle thread takes one piece of work; start another when there is more work than that.
    if (queue_.size() > idle_ && live_.size() < options_.max_threads) {
        try {
            std::thread t([this] { run_worker(); });
            const auto id = t.get_id();
            live_.emplace(id, std::move(t));
        } catch (const std::system_error&) {
            // No thread to be had right now: the work waits for a running one.
        }
    }
    work_cv_.notify_one();
}

void BlockingPool::run_worker() {
    t_on_pool = true;
    pthread_setname_np(pthread_self(), options_.name.substr(0, 15).c_str());
    std::unique_lock lk(mu_);
    for (;;) {
        while (queue_.empty() && !stopping_) {
            ++idle_;
            const bool woken = work_cv_.wait_for(lk, options_.idle_timeout,
                                                 [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken) {
                // Idle for long enough: hand this thread's handle to the next caller to join.
                auto self = live_.find(std::this_thread::get_id());
                if (self != live_.end()) {
                    retired_.push_back(std::move(self->second));
                    live_.erase(self);
                }
                return;
            }
        }
        if (queue_.empty()) return;  // stopping, nothing left to run
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        try {
            fn();
        } catch (...) {
        }
        fn = nullptr;  // what the work captured goes before the lock is taken again
        lk.lock();
    }
}

void BlockingPool::reap() {
    std::vector<std::thread> done;
    {
        std::lock_guard lk(mu_);
        done.swap(retired_);
    }
    for (auto& t : done)
        if (t.joinable()) t.join();
}

// Never called from a pool thread (a thread cannot join itself): the runtime's owner calls it.
void BlockingPool::shutdown() {
    std::vector<std::thread> all;
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        for (auto& [id, t] : live_) all.push_back(std::move(t));
        live_.clear();
    }
    work_cv_.notify_all();
    for (auto& t : all)
        if (t.joinable()) t.join();
    reap();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lk(mu_);
    return live_.size();
}

std::size_t BlockingPool::idle() const {
    std::lock_guard lk(mu_);
    return idle_;
}

}  // namespace runtime
