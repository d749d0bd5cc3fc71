#pragma once
// Threads with an owner: each started thread is named, can be asked to stop, and is joined by
// the group (when a later start finds it finished, and all of them in stop_and_join(), which the
// destructor runs). For the few jobs that are threads of their own rather than pool work.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace runtime {

class ThreadGroup {
  public:
    explicit ThreadGroup(std::string name) : name_(std::move(name)) {}
    ~ThreadGroup() { stop_and_join(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts `fn` on a thread of its own and hands it the group's stop request; false when no
    // thread could be started or the group is stopping. `fn` must return soon after a stop.
    bool start(std::function<void(std::stop_token)> fn);
    // Asks every thread to stop and joins them all. Further starts are refused.
    void stop_and_join();

    // Threads started so far, and those among them still running.
    std::size_t started() const;
    std::size_t running() const;

  private:
    struct Member {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    // Joins the finished members; the caller holds mu_.
    void reap_locked();

    std::string name_;
    mutable std::mutex mu_;  // guards members_, started_, stopping_
    std::list<Member> members_;
    std::size_t started_ = 0;
    bool stopping_ = false;
};

// Sleeps `d` unless a stop is requested first; false when stopped.
bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds d);

}  // namespace runtime
