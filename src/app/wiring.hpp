#pragma once
// The composition root's wiring: the upcalls that let the device side reach the session registry
// and the controller, and the application handle built with them.
#include "context/handle.hpp"

#include <memory>

namespace app {

// The production upcalls: the session registry and the controller reconcile.
Upcalls default_upcalls();

// A handle over `shell` with the production upcalls.
AppHandle make_handle(std::shared_ptr<WindowShell> shell);

}  // namespace app
