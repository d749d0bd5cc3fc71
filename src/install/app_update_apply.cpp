// Applying the update: apply_app_update.
#include "context/not_built.hpp"
#include "install/app_update.hpp"
#include "install/commands.hpp"

namespace app_update {

app::CommandResult cmd_apply_app_update(const app::AppHandle&) {
    return std::unexpected(app::not_built<AppUpdateError>("apply_app_update", "write"));
}

}  // namespace app_update
