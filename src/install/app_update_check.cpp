// The update check: check_app_update.
#include "context/not_built.hpp"
#include "install/app_update.hpp"
#include "install/commands.hpp"

namespace app_update {

app::CommandResult cmd_check_app_update(const app::AppHandle&) {
    return std::unexpected(app::not_built<AppUpdateError>("check_app_update", "check"));
}

}  // namespace app_update
