#pragma once
#include "context/handle.hpp"

namespace controller {

// Hands one controller reconcile to the blocking pool and returns at once.
void request_reconcile(const app::AppHandle& handle);

}  // namespace controller
