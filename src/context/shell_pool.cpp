#include "context/controller_types.hpp"
#include "runtime/child_process.hpp"

#include <csignal>

namespace controller {

void ShellPool::remove(const std::string& connection_id) {
    auto it = shells_.find(connection_id);
    if (it == shells_.end()) return;
    PooledShell shell = std::move(it->second);
    shells_.erase(it);
    if (!shell.child) return;
    // Errors of both steps are ignored: a shell that already ended has nothing left to stop.
    (void)shell.child->kill(SIGKILL);
    (void)shell.child->wait();
}

}  // namespace controller
