#pragma once
// The session side of the handle's upcalls: the registry and the controller reconcile, as the
// device side reaches them.
#include "context/upcalls.hpp"

namespace session {

app::Upcalls registry_upcalls();

}  // namespace session
