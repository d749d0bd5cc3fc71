#pragma once
// A ControlOperations the tests script: canned answers, a record of the calls, and gates that
// hold a call until the test opens them, with a way to wait until a number of calls are held.
#include "local_control/operations.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lc_tests {

class FakeOperations final : public local_control::ControlOperations {
  public:
    using Result =
        std::expected<local_control::dto::ExternalActionResult, local_control::ControlError>;

    FakeOperations() {
        state_.statusSequence = 7;
        state_.probed = true;
        state_.devices = {{"d1", "手机", "usb", "S1", "connected"}};
    }

    // --- scripting ---
    void set_state(local_control::dto::ExternalState s) {
        std::lock_guard lk(mu_);
        state_ = std::move(s);
    }
    // The answer of every later connect or disconnect of `id`; unscripted ids answer
    // {id, "connected", true, null}.
    void set_result(const std::string& id, Result r) {
        std::lock_guard lk(mu_);
        results_.insert_or_assign(id, std::move(r));
    }
    // While held, calls of that kind wait until release; `hold_device` holds the actions of one
    // device id only.
    void hold_actions(bool hold) { set_hold(hold_actions_, hold); }
    void hold_device(const std::string& id, bool hold) {
        std::lock_guard lk(mu_);
        if (hold)
            held_ids_.insert(id);
        else
            held_ids_.erase(id);
        cv_.notify_all();
    }
    void hold_state(bool hold) { set_hold(hold_state_, hold); }
    // Runs at the end of every connect or disconnect, just before it answers.
    void on_answer(std::function<void(const std::string& id)> fn) {
        std::lock_guard lk(mu_);
        on_answer_ = std::move(fn);
    }

    // --- inspection ---
    // Waits until `n` calls are waiting at a hold.
    bool wait_held(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return held_ >= n; });
    }
    // Waits until `n` calls of any kind have returned.
    bool wait_finished(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return finished_ >= n; });
    }
    std::vector<std::string> calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }

    // --- ControlOperations ---
    local_control::dto::ExternalState state() override {
        wait_at("state", [&] { return hold_state_; });
        std::lock_guard lk(mu_);
        ++finished_;
        cv_.notify_all();
        return state_;
    }
    Result connect(const std::string& id) override { return act("connect " + id, id); }
    Result disconnect(const std::string& id) override { return act("disconnect " + id, id); }

  private:
    void set_hold(bool& flag, bool hold) {
        std::lock_guard lk(mu_);
        flag = hold;
        cv_.notify_all();
    }
    // Records the call and waits while `held()` is true.
    template <class Held>
    void wait_at(const std::string& call, Held held) {
        std::unique_lock lk(mu_);
        calls_.push_back(call);
        if (!held()) return;
        ++held_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return !held(); });
        --held_;
    }
    Result act(const std::string& call, const std::string& id) {
        wait_at(call, [&] { return hold_actions_ || held_ids_.contains(id); });
        std::function<void(const std::string&)> hook;
        Result r = local_control::dto::ExternalActionResult{id, "connected", true, std::nullopt};
        {
            std::lock_guard lk(mu_);
            hook = on_answer_;
            if (auto it = results_.find(id); it != results_.end()) r = it->second;
        }
        if (hook) hook(id);
        std::lock_guard lk(mu_);
        ++finished_;
        cv_.notify_all();
        return r;
    }

    std::mutex mu_;  // guards everything below
    std::condition_variable cv_;
    local_control::dto::ExternalState state_;
    std::map<std::string, Result> results_;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> on_answer_;
    std::set<std::string> held_ids_;
    bool hold_actions_ = false;
    bool hold_state_ = false;
    std::size_t held_ = 0;
    std::size_t finished_ = 0;
};

}  // namespace lc_tests
