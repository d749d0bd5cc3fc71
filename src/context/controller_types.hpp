#pragma once
// Controller-window state and the pool of persistent adb shells, both held in the application
// state (`AppState.controller`, `AppState.shells`).
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace runtime {
class ChildProcess;
}

namespace controller {

// Which controller windows exist and what the user chose for them.
struct ControllerState {
    bool locked = false;
    // Per device id: the user's explicit choice, overriding the autoShow preference.
    std::map<std::string, bool> device_choice;
    // Labels of the controller windows by session id.
    std::map<std::string, std::string> windows;
    std::set<std::string> painted;
};

// One persistent `adb shell` kept warm for key presses.
struct PooledShell {
    std::shared_ptr<runtime::ChildProcess> child;
};

// The persistent adb shells by connection id.
class ShellPool {
  public:
    void insert(const std::string& connection_id, PooledShell shell) {
        shells_[connection_id] = std::move(shell);
    }
    bool contains(const std::string& connection_id) const {
        return shells_.contains(connection_id);
    }
    std::vector<std::string> connection_ids() const {
        std::vector<std::string> out;
        for (const auto& [id, _] : shells_) out.push_back(id);
        return out;
    }
    // Takes that connection's shell out of the pool and, when it held a child, kills the child and
    // waits for it. Errors of both steps are ignored. The caller holds the pool locked.
    void remove(const std::string& connection_id);

  private:
    std::map<std::string, PooledShell> shells_;
};

}  // namespace controller
