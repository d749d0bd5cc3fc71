#include "runtime/thread_group.hpp"

#include <pthread.h>

#include <condition_variable>
#include <system_error>

namespace runtime {

bool ThreadGroup::start(std::function<void(std::stop_token)> fn) {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    reap_locked();
    Member m;
    auto done = m.done;
    try {
        m.thread = std::jthread(
            [fn = std::move(fn), done, name = name_.substr(0, 15)](std::stop_token stop) {
                pthread_setname_np(pthread_self(), name.c_str());
                try {
                    fn(stop);
                } catch (...) {
                }
                done->store(true);
            });
    } catch (const std::system_error&) {
        return false;
    }
    members_.push_back(std::move(m));
    ++started_;
    return true;
}

void ThreadGroup::reap_locked() {
    for (auto it = members_.begin(); it != members_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadGroup::stop_and_join() {
    std::list<Member> all;
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        all.swap(members_);
    }
    for (auto& m : all) m.thread.request_stop();
    for (auto& m : all)
        if (m.thread.joinable()) m.thread.join();
}

std::size_t ThreadGroup::started() const {
    std::lock_guard lk(mu_);
    return started_;
}

std::size_t ThreadGroup::running() const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& m : members_) n += m.done->load() ? 0 : 1;
    return n;
}

bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace runtime
