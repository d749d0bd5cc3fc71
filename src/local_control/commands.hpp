#pragma once
// Bodies of the local control commands as the dispatcher calls them.
#include "context/command_result.hpp"
#include "context/handle.hpp"

#include <string>

namespace local_control {

// The outside project's web page opened by `open_orvo_project_page`.
inline constexpr const char* kOrvoProjectPage = "https://github.com/orvo-project/orvo";

// True for "http://127.0.0.1…", "http://localhost…" and "http://[::1]…" addresses.
bool is_loopback_url(const std::string& url);

app::CommandResult cmd_get_local_control_status(const app::AppHandle& h);
app::CommandResult cmd_open_local_control_docs(const app::AppHandle& h);
app::CommandResult cmd_open_orvo_project_page(const app::AppHandle& h);

}  // namespace local_control
