#pragma once
// A value behind its own mutex. Lock briefly, one member at a time, never across a wait.
#include <mutex>
#include <utility>

namespace app {

template <class T>
class Locked {
  public:
    class Ref {
      public:
        Ref(std::mutex& mu, T& value) : lk_(mu), value_(&value) {}
        T* operator->() { return value_; }
        T& operator*() { return *value_; }
        const T* operator->() const { return value_; }
        const T& operator*() const { return *value_; }

      private:
        std::unique_lock<std::mutex> lk_;
        T* value_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    Ref lock() { return Ref(mu_, value_); }

    // Runs `fn` with the value locked and returns its result.
    template <class F>
    auto with(F&& fn) -> decltype(fn(std::declval<T&>())) {
        std::lock_guard lk(mu_);
        return fn(value_);
    }

    T copy() {
        std::lock_guard lk(mu_);
        return value_;
    }

  private:
    std::mutex mu_;
    T value_{};
};

}  // namespace app
