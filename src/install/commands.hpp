#pragma once
// Bodies of the install and update commands as the dispatcher calls them.
#include "context/command_result.hpp"
#include "context/handle.hpp"
#include "foundation/ui_message.hpp"
#include "install/proxy.hpp"

#include <expected>

#include <optional>
#include <string>

namespace download {

// The help text shown beside the scrcpy folder: where the default folder lives on this platform
// (the per-user data directory the data root is made from). The braces are part of the text, not
// placeholders.
#if defined(__APPLE__)
inline constexpr const char* kEnvDirHint =
    "~/Library/Application Support/Panelwright2/scrcpy-{OS}-v{Version}";
#else
inline constexpr const char* kEnvDirHint = "~/.local/share/Panelwright2/scrcpy-{OS}-v{Version}";
#endif

// The new scrcpyDir value for a set_scrcpy_dir argument: none for null or blank (the default
// folder), the trimmed absolute path otherwise; "environment.invalidDir" for a relative path, an
// existing non-folder or a text holding a NUL byte (which the folder rules would never accept, so
// storing it would silently fall back to the default folder).
std::expected<std::optional<std::string>, ui_message::UserError> judge_scrcpy_dir(
    const std::optional<std::string>& path);

app::CommandResult cmd_get_env_status(const app::AppHandle& h);
app::CommandResult cmd_set_scrcpy_dir(const app::AppHandle& h,
                                      const std::optional<std::string>& path);
// check_update and start_scrcpy_install live in install/install_command.cpp.
app::CommandResult cmd_check_update(const app::AppHandle& h);
app::CommandResult cmd_start_scrcpy_install(const app::AppHandle& h,
                                            const std::optional<std::string>& mode);
app::CommandResult cmd_confirm_scrcpy_install(const app::AppHandle& h);
// cancel_scrcpy_install: asks a running scrcpy install to stop (INFO "用户请求取消本次获取"),
// then drops a download waiting for confirmation; never fails.
app::CommandResult cmd_cancel_scrcpy_install(const app::AppHandle& h);
// switch_scrcpy_channel: asks a running scrcpy install to skip its current channel (INFO
// "用户请求切换下载通道"); "install.noInstall" when none runs.
app::CommandResult cmd_switch_scrcpy_channel(const app::AppHandle& h);

}  // namespace download

namespace app_update {

app::CommandResult cmd_check_app_update(const app::AppHandle& h);
app::CommandResult cmd_start_app_update(const app::AppHandle& h);
app::CommandResult cmd_cancel_app_update(const app::AppHandle& h);
app::CommandResult cmd_switch_app_update_channel(const app::AppHandle& h);
app::CommandResult cmd_apply_app_update(const app::AppHandle& h);

}  // namespace app_update
