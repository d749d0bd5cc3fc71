#pragma once
// The IPC command dispatcher: matches a command name against the command table, reads its
// arguments and answers once through `reply`.
#include "app/handle.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace app {

// Called exactly once per call, from any thread. `ok` false means the call is rejected with
// `value` as the error value the page receives.
using Reply = std::function<void(bool ok, nlohmann::json value)>;

// Runs on the event-loop thread. Synchronous commands answer before it returns; asynchronous ones
// are spawned as tasks and answer later.
void dispatch(const AppHandle& handle, const std::string& window_label, const std::string& command,
              const nlohmann::json& args, Reply reply);

}  // namespace app
