#pragma once
// The one way a subsystem lets its outside calls be replaced: a process-wide value of a seams
// record, its production defaults made on first use. Tests install another with `set` (or
// `Scoped`) and go back with `reset`. Readers hold the pointer for the length of one operation,
// so a replacement never changes the calls of an operation in progress.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace runtime {

template <class T>
class Seam {
  public:
    explicit Seam(T (*defaults)()) : defaults_(defaults) {}

    std::shared_ptr<const T> get() const {
        std::lock_guard lk(mu_);
        if (!value_) value_ = std::make_shared<const T>(defaults_());
        return value_;
    }
    void set(T value) {
        std::lock_guard lk(mu_);
        value_ = std::make_shared<const T>(std::move(value));
    }
    void reset() {
        std::lock_guard lk(mu_);
        value_.reset();
    }
    // The production record, for a test to change one entry of.
    T defaults() const { return defaults_(); }

    // Installs `value` for the scope's lifetime, then the defaults again.
    class Scoped {
      public:
        Scoped(Seam& seam, T value) : seam_(seam) { seam_.set(std::move(value)); }
        ~Scoped() { seam_.reset(); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

      private:
        Seam& seam_;
    };

  private:
    T (*defaults_)();
    mutable std::mutex mu_;  // guards value_
    mutable std::shared_ptr<const T> value_;
};

}  // namespace runtime
