#pragma once
// The one way a scrcpy session is started.
#include "context/handle.hpp"

#include <expected>
#include <string>
#include <vector>

namespace session {

std::expected<StartOutcome, ui_message::UserError> start_session(const app::AppHandle& handle,
                                                                 const config::Device& device,
                                                                 std::vector<std::string> args,
                                                                 bool allow_extra_windows);

}  // namespace session
