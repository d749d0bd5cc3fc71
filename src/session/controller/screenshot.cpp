#include "context/not_built.hpp"
#include "session/controller/commands.hpp"

namespace controller {

app::CommandResult cmd_screenshot(const app::AppHandle&, const std::string&) {
    return std::unexpected(app::not_built<ui_message::UserError>("controller_screenshot"));
}

}  // namespace controller
