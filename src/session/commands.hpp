#pragma once
// Bodies of the session commands as the dispatcher calls them.
// The dispatcher has read the plain arguments; record arguments arrive as JSON.
#include "context/command_result.hpp"
#include "context/handle.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace session {

app::CommandResult cmd_connect_device(const app::AppHandle& h, const nlohmann::json& request);
app::CommandResult cmd_connect_all(const app::AppHandle& h, const nlohmann::json& requests);
app::CommandResult cmd_disconnect_device(const app::AppHandle& h, const std::string& device_id);
app::CommandResult cmd_disconnect_session(const app::AppHandle& h, const std::string& session_id);
app::CommandResult cmd_disconnect_all(const app::AppHandle& h);
app::CommandResult cmd_list_sessions(const app::AppHandle& h);
app::CommandResult cmd_get_session_log(const app::AppHandle& h, const std::string& session_id);
app::CommandResult cmd_clear_session_log(const app::AppHandle& h, const std::string& session_id);

}  // namespace session
