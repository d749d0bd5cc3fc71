#pragma once
// Bodies of the local control commands as the dispatcher calls them (synchronous, on the
// event-loop thread; failures are plain texts).
#include "context/command_result.hpp"
#include "context/handle.hpp"

#include <string>

namespace local_control {

// The outside client project's web page opened by `open_orvo_project_page`.
inline constexpr const char* kOrvoProjectPage = "https://github.com/orvo-project/orvo";

// True for a documentation address this program may hand to the system opener: one that starts
// with "http://127.0.0.1:" or "http://localhost:".
bool is_local_docs_url(const std::string& url);

// The `RuntimeStatus`; {"status":"disabled"} before the runtime is registered.
app::CommandResult cmd_get_local_control_status(const app::AppHandle& h);
// Opens the documentation page. Fails with "本地服务未运行。" unless the status is "running",
// "接口文档地址不可用。" without a local documentation address, or the opener's text.
app::CommandResult cmd_open_local_control_docs(const app::AppHandle& h);
// Opens kOrvoProjectPage; fails with the opener's text.
app::CommandResult cmd_open_orvo_project_page(const app::AppHandle& h);

}  // namespace local_control
