// Device commands whose bodies are not built yet answer through the one not-built answer.
#include "app/not_built.hpp"
#include "device/commands.hpp"

namespace device {

app::CommandResult cmd_list_device_apps(const app::AppHandle&, const std::string&) {
    return std::unexpected(app::not_built_error("list_device_apps"));
}
app::CommandResult cmd_open_app(const app::AppHandle&, const nlohmann::json&) {
    return std::unexpected(app::not_built_error("open_app"));
}

}  // namespace device
