#pragma once
// The one way a scrcpy session is started: the folder and device checks, the connection id (with
// a wireless re-link when adb does not list the device), the argument adjustments for extra
// windows and virtual displays, the window placement, the child with its output reader, the
// record in the registry, the device's last start time, the status and the controller reconcile.
// It does not send "session-changed": every caller publishes the session list itself.
//
// Blocking (adb probes with time-outs, a file write): callers run it on the blocking pool.
// Launches of one device run one at a time, so two quick connects cannot both pass the
// running-session rule; launches of different devices run side by side.
#include "context/handle.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace session {

std::expected<StartOutcome, ui_message::UserError> start_session(const app::AppHandle& handle,
                                                                 const config::Device& device,
                                                                 std::vector<std::string> args,
                                                                 bool allow_extra_windows);

// adb -s {connection id} shell {command} with a 10 s time-out: its standard output when it
// succeeded, none otherwise.
std::optional<std::string> query_shell(const std::filesystem::path& adb,
                                       const std::string& connection_id,
                                       const std::string& command);

// The extra-window trimming: every "--turn-screen-off" and "--power-off-on-close" (bare or with
// "=…"), then every "--stay-awake" (likewise) goes; true when the list got shorter.
bool trim_extra_window(std::vector<std::string>& args);

// The SDK level of an answer of "getprop ro.build.version.sdk" is 34 or more.
bool sdk_at_least_34(std::string_view answer);

}  // namespace session
