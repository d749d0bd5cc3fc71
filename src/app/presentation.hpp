#pragma once
// Bringing the main window (label "main") in front of the user: on request, and as the reveal
// fallback when the front end has not shown it in time. Best effort: failures are logged.
#include "context/handle.hpp"

#include <chrono>
#include <expected>
#include <string>

namespace app {

// Shows, unminimizes and focuses the main window (with an always-on-top nudge when the focus does
// not come) and clears `tray::USER_HIDDEN` once it is shown. Fails with "未找到主窗口" or
// "显示主窗口失败：{}"; a window that could be shown counts as presented even without the focus.
std::expected<void, std::string> present_main_window(const AppHandle& handle,
                                                     const std::string& reason);

// After `delay` (on the seams' timer), shows the main window when it is still not visible and the
// user has not hidden it to the tray. Returns at once.
void spawn_reveal_fallback(const AppHandle& handle, std::chrono::milliseconds delay,
                           std::string reason);

// The fallback's check after its delay (exposed for tests, which call it without the timer).
void reveal_if_hidden(const AppHandle& handle, const std::string& reason);

}  // namespace app
