#pragma once
// The IPC command dispatcher: matches a command name against the command table, reads its
// arguments and answers once through `reply`.
#include "context/handle.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace app {

// Called exactly once per call, from any thread. `ok` false means the call is rejected with
// `value` as the error value the page receives. Ordered JSON: keep the key order when writing it.
using Reply = std::function<void(bool ok, nlohmann::ordered_json value)>;

// True for each of the program's command names (exact, case-sensitive).
bool is_command(const std::string& command);
// The command names in matching order.
std::vector<std::string> command_names();
// True for a command that runs as a task on the runtime and answers after `dispatch` returned.
bool is_async_command(const std::string& command);

// Runs on the event-loop thread. Synchronous commands answer before it returns; asynchronous ones
// are spawned as tasks and answer later. A name that is not a command is rejected at once with
// "Command {} not found", the same text the shell itself uses.
void dispatch(const AppHandle& handle, const std::string& window_label, const std::string& command,
              const nlohmann::json& args, Reply reply);

}  // namespace app
