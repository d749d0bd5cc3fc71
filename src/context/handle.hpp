#pragma once
// The application handle: the window shell, the upcalls the composition root wired, and the
// records registered with it (`AppState`, `TrayState`, `LocalControlRuntime` during set-up; the
// composition root's `Lifecycle`, the owner of the program's own threads, when it is built).
// Cheap to copy; copies share everything, so background work takes a copy. A registered record
// that needs the handle back holds a `WeakAppHandle`: a copy there would be a cycle, and nothing
// the handle holds would ever be freed.
#include "context/state.hpp"
#include "context/upcalls.hpp"
#include "context/window_shell.hpp"

#include <atomic>
#include <memory>

namespace local_control {
class LocalControlRuntime;
}

namespace app {

struct TrayState;
class Lifecycle;
class WeakAppHandle;

class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<WindowShell> shell) : shared_(std::make_shared<Shared>()) {
        shared_->shell = std::move(shell);
        shared_->upcalls = std::make_shared<const Upcalls>();
    }

    WindowShell& shell() const { return *shared_->shell; }
    std::shared_ptr<WindowShell> shell_ptr() const { return shared_->shell; }

    // Registered records; null before their set-up step registered them.
    std::shared_ptr<AppState> state() const { return std::atomic_load(&shared_->state); }
    std::shared_ptr<TrayState> tray() const { return std::atomic_load(&shared_->tray); }
    std::shared_ptr<local_control::LocalControlRuntime> local_control() const {
        return std::atomic_load(&shared_->local_control);
    }

    std::shared_ptr<Lifecycle> lifecycle() const { return std::atomic_load(&shared_->lifecycle); }

    void register_state(std::shared_ptr<AppState> s) const {
        std::atomic_store(&shared_->state, std::move(s));
    }
    void register_tray(std::shared_ptr<TrayState> t) const {
        std::atomic_store(&shared_->tray, std::move(t));
    }
    void register_local_control(std::shared_ptr<local_control::LocalControlRuntime> r) const {
        std::atomic_store(&shared_->local_control, std::move(r));
    }
    void register_lifecycle(std::shared_ptr<Lifecycle> l) const {
        std::atomic_store(&shared_->lifecycle, std::move(l));
    }

    // The calls into the higher subsystems; the neutral defaults until `set_upcalls`. Hold the
    // pointer for the length of one operation.
    std::shared_ptr<const Upcalls> upcalls() const { return std::atomic_load(&shared_->upcalls); }
    void set_upcalls(Upcalls u) const {
        std::atomic_store(&shared_->upcalls,
                          std::shared_ptr<const Upcalls>(std::make_shared<Upcalls>(std::move(u))));
    }

    explicit operator bool() const { return shared_ != nullptr; }

  private:
    friend class WeakAppHandle;

    struct Shared {
        std::shared_ptr<WindowShell> shell;
        std::shared_ptr<const Upcalls> upcalls;
        std::shared_ptr<AppState> state;
        std::shared_ptr<TrayState> tray;
        std::shared_ptr<local_control::LocalControlRuntime> local_control;
        std::shared_ptr<Lifecycle> lifecycle;
    };
    explicit AppHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

// A handle that does not keep what it names alive.
class WeakAppHandle {
  public:
    WeakAppHandle() = default;
    explicit WeakAppHandle(const AppHandle& handle) : shared_(handle.shared_) {}

    // The handle while a copy of it lives elsewhere; an empty handle (false) once the last one
    // is gone, or when this was made from an empty handle.
    AppHandle lock() const { return AppHandle(shared_.lock()); }

  private:
    std::weak_ptr<AppHandle::Shared> shared_;
};

}  // namespace app
