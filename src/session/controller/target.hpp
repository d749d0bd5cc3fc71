#pragma once
// What the device actions of a controller window need to reach its session's device.
#include "context/handle.hpp"
#include "foundation/ui_message.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace controller {

struct SessionTarget {
    std::string connection_id;
    std::filesystem::path scrcpy_dir;
};

// The running, non-virtual-display session with that id: its connection and the scrcpy folder.
// "controller.sessionNotFound", "controller.sessionNotRunning", "controller.virtualUnsupported",
// or "controller.actionFailed" with the folder's error text as detail.
std::expected<SessionTarget, ui_message::UserError> session_target(const app::AppHandle& handle,
                                                                   const std::string& session_id);

}  // namespace controller
