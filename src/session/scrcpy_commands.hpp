#pragma once
// Bodies of the scrcpy folder commands as the dispatcher calls them.
#include "context/command_result.hpp"
#include "context/handle.hpp"
#include "context/tool_folder.hpp"

namespace scrcpy {

app::CommandResult cmd_get_compat_status(const app::AppHandle& h);
app::CommandResult cmd_get_scrcpy_dir(const app::AppHandle& h);
app::CommandResult cmd_open_scrcpy_dir(const app::AppHandle& h);

}  // namespace scrcpy
