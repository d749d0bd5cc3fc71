#pragma once
// Small synchronous commands of the application core: the log folder, the fixed outside links,
// bringing the main window to the front and marking the program as exiting.
#include "context/command_result.hpp"
#include "context/handle.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace app {

// Link id and address, in table order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kExternalLinks{{
    {"repo", "https://github.com/panelwright/panelwright"},
    {"license", "https://github.com/panelwright/panelwright/blob/main/LICENSE"},
    {"website", "https://panelwright.github.io"},
}};

CommandResult open_log_dir(const AppHandle& h);
CommandResult open_external_link(const std::string& link);
CommandResult bring_main_window_to_front(const AppHandle& h);
CommandResult mark_app_exiting();

}  // namespace app
