#pragma once
// Bodies of the session, scrcpy-folder and controller commands as the dispatcher calls them.
// The dispatcher has read the plain arguments; record arguments arrive as JSON.
#include "app/command_result.hpp"
#include "app/handle.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace scrcpy {

// The best-fit scrcpy version and this platform's release name ("linux-x86_64"), or none.
inline constexpr const char* kBestFitVersion = "5.0.1";
std::optional<std::string> platform_release_name();

// The configured text, trimmed, when it names a usable custom folder: an absolute path that does
// not exist yet or is a folder (an existing file or other non-folder is refused).
std::optional<std::filesystem::path> valid_custom_dir(const std::optional<std::string>& configured);
// valid_custom_dir of the configuration's scrcpyDir.
std::optional<std::filesystem::path> custom_dir(const app::AppHandle& handle);

// The configured folder when valid, else "scrcpy-{platform}-v5.0.1" in the data root; an error
// text on a platform without a scrcpy release.
std::expected<std::filesystem::path, std::string> resolve_scrcpy_dir(const std::filesystem::path& data_root,
                                                                    const std::optional<std::string>& configured);
// The scrcpy folder in use for this handle's configuration.
std::expected<std::filesystem::path, std::string> scrcpy_dir(const app::AppHandle& handle);

app::CommandResult cmd_get_compat_status(const app::AppHandle& h);
app::CommandResult cmd_get_scrcpy_dir(const app::AppHandle& h);
app::CommandResult cmd_open_scrcpy_dir(const app::AppHandle& h);

}  // namespace scrcpy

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

namespace controller {

// {"locked": …, "devices": […]}.
nlohmann::ordered_json runtime_state(const app::AppHandle& h);

app::CommandResult cmd_get_state(const app::AppHandle& h);
app::CommandResult cmd_toggle_device(const app::AppHandle& h, const std::string& device_id);
app::CommandResult cmd_set_locked(const app::AppHandle& h, bool locked);
app::CommandResult cmd_painted(const app::AppHandle& h, const std::string& window_label);
app::CommandResult cmd_self_session(const app::AppHandle& h, const std::string& window_label);
app::CommandResult cmd_key(const app::AppHandle& h, const std::string& session_id, const std::string& button_id);
app::CommandResult cmd_screenshot(const app::AppHandle& h, const std::string& session_id);

}  // namespace controller
