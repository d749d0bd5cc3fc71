#include "local_control/runtime.hpp"

#include "app/not_built.hpp"

namespace local_control {

void LocalControlRuntime::reconcile(bool wanted) {
    wanted_.store(wanted);
    if (wanted) app::note_not_built("the local control service");
}

}  // namespace local_control
