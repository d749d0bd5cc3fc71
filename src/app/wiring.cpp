#include "app/wiring.hpp"

#include "app/lifecycle.hpp"
#include "session/registry_upcalls.hpp"

namespace app {

Upcalls default_upcalls() {
    return session::registry_upcalls();
}

AppHandle make_handle(std::shared_ptr<WindowShell> shell) {
    AppHandle handle(std::move(shell));
    handle.set_upcalls(default_upcalls());
    handle.register_lifecycle(std::make_shared<Lifecycle>());
    return handle;
}

}  // namespace app
