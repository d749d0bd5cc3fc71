#include "session/controller/controller_types.hpp"

namespace controller {

namespace {
// Stops a pooled shell's adb child. The child-process handle type is filled in by the runtime's
// child-process module; until a pooled shell can hold a child there is nothing to stop.
void kill_and_reap(PooledShell& shell) { shell.child.reset(); }
}  // namespace

void ShellPool::remove(const std::string& connection_id) {
    auto it = shells_.find(connection_id);
    if (it == shells_.end()) return;
    PooledShell shell = std::move(it->second);
    shells_.erase(it);
    kill_and_reap(shell);
}

}  // namespace controller
