// Device commands whose bodies are not built yet answer through the one not-built answer.
#include "context/not_built.hpp"
#include "device/commands.hpp"

namespace device {

app::CommandResult cmd_open_app(const app::AppHandle&, const nlohmann::json&) {
    return std::unexpected(app::not_built<ui_message::UserError>("open_app"));
}

}  // namespace device
