#pragma once
// Device keys of the controller windows, sent through the connection's persistent adb shell.
#include "context/handle.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace controller {

// The Android key code of a key button id; none for an unknown id (and for "screenshot").
std::optional<int> key_code(std::string_view button_id);

// Starts the persistent shell of a running, non-virtual-display session ahead of its first key
// press. Failures only log. Runs on the calling thread.
void warm_up(const app::AppHandle& handle, const std::string& session_id);

}  // namespace controller
