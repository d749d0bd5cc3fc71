#pragma once
// Device keys of the controller windows, sent through the connection's persistent adb shell.
#include "context/handle.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace controller {

// How long one key line may take to go into a shell's standard input. A line is a few bytes, so
// only a shell that stopped reading (its pipe full) ever waits; it then counts as broken.
inline constexpr std::chrono::milliseconds kKeyWriteTimeout{2000};

// The Android key code of a key button id; none for an unknown id (and for "screenshot", which
// is no key).
std::optional<int> key_code(std::string_view button_id);

// Starts the persistent shell of a running, non-virtual-display session ahead of its first key
// press. Failures only log. Runs on the calling thread.
void warm_up(const app::AppHandle& handle, const std::string& session_id);

}  // namespace controller
