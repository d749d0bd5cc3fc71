#pragma once
// The composition root's wiring: the upcalls that let the device side reach the session registry
// and the controller, and the application handle built with them and with its lifecycle.
#include "context/handle.hpp"

#include <memory>

namespace app {

// The production upcalls: the session registry and the controller reconcile.
Upcalls default_upcalls();

// A handle over `shell` with the production upcalls and a lifecycle to own the program's threads.
AppHandle make_handle(std::shared_ptr<WindowShell> shell);

}  // namespace app
