#include "session/controller/reconcile.hpp"

#include "context/not_built.hpp"

namespace controller {

void request_reconcile(const app::AppHandle&) {
    app::note_not_built("the controller reconcile");
}

}  // namespace controller
