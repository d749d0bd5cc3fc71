#pragma once
// Bodies of the controller window commands as the dispatcher calls them.
#include "context/command_result.hpp"
#include "context/handle.hpp"

#include <string>

namespace controller {

app::CommandResult cmd_get_state(const app::AppHandle& h);
app::CommandResult cmd_toggle_device(const app::AppHandle& h, const std::string& device_id);
app::CommandResult cmd_set_locked(const app::AppHandle& h, bool locked);
app::CommandResult cmd_painted(const app::AppHandle& h, const std::string& window_label);
app::CommandResult cmd_self_session(const app::AppHandle& h, const std::string& window_label);
app::CommandResult cmd_key(const app::AppHandle& h, const std::string& session_id,
                           const std::string& button_id);
app::CommandResult cmd_screenshot(const app::AppHandle& h, const std::string& session_id);

}  // namespace controller
