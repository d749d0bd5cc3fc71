#pragma once
// Opening an app on a saved device: inside the running mirror of its main display through adb
// ("main"), or in a new scrcpy session that starts the app itself ("virtual", or "main" when no
// such mirror runs). New sessions are started only through the session registry's start_session
// (reached through the handle's upcalls), always with extra windows allowed.
//
// Threading: open_app blocks (adb runs, a session start) and belongs on the blocking pool. It
// takes the configuration and the session registry only through the upcalls it makes, one at a
// time; nothing is locked while adb runs.
#include "context/handle.hpp"
#include "foundation/ui_message.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apps {

// The `request` argument of open_app.
struct OpenAppRequest {
    std::string device_id;
    std::string package_name;  // as sent; trimmed before use
    std::string mode;          // "main" or "virtual", letter case counts
    std::vector<std::string> args;

    bool operator==(const OpenAppRequest&) const = default;
};

// An object {"deviceId", "packageName", "mode", "args"} (unknown keys ignored) or the array of
// those four values in that order. The error is the reason text of the refusal, naming "struct
// OpenAppRequest" for a value of another shape.
std::expected<OpenAppRequest, std::string> read_open_app_request(const nlohmann::json& j);

// True for a non-empty name whose pieces between "." are each non-empty and made only of ASCII
// letters, digits and "_". Nothing else can reach the device's shell through a package name.
bool valid_package(std::string_view name);

// `args` without any "--start-app" (and the element after it) or "--start-app=…", then
// "--start-app={package}" as the last element.
std::vector<std::string> with_start_app(const std::vector<std::string>& args,
                                        std::string_view package);

// A session whose list holds neither "--new-display" nor "--flex-display": it mirrors a display
// of the device rather than one of its own.
bool is_main_mirror(const std::vector<std::string>& args);
// A main mirror of the main display itself: "--display-id" absent, unreadable or not above 0,
// "--video-source" not "camera", and no "--no-window".
bool mirrors_main_display(const std::vector<std::string>& args);

// `args` without any element exactly "--no-vd-destroy-content" when one of `running` (session
// argument lists, in order) mirrors the main display; then also logs the INFO line naming the
// package. Otherwise `args` unchanged. (Keeping the virtual display's content on close would
// move the app onto the main display that another window is mirroring.)
std::vector<std::string> strip_no_vd_destroy_if_sharing_main(
    std::vector<std::string> args, const std::vector<std::vector<std::string>>& running,
    std::string_view package);

// The launcher component in the package manager's resolve output: the first line that, trimmed,
// is "{package}/{class}" with a valid package and a class of ASCII letters, digits, "$", "." and
// "_". None when no line is.
std::optional<std::string> launcher_component(std::string_view resolve_output);

// True when the activity manager's start output reports a failure, judged line by line: a line
// that, trimmed, begins with "Error" ("Error: Activity class … does not exist.", "Error type 3")
// or "Exception" ("Exception occurred while executing 'start':"), or that holds a word ending in
// "Exception" followed by ":" ("java.lang.SecurityException: Permission Denial"); letter case is
// ignored. "error" elsewhere in a line (com.example.errorlog, .ErrorActivity) is no failure.
bool start_output_failed(std::string_view output);

// `text` as one word for a POSIX shell: in single quotes, each single quote written as '\''.
std::string shell_quote(std::string_view text);

// The adb arguments of the start: "-s", the connection id, "shell", "am", "start", then
// "--display" and the number when a display is given, then "-n" and the component quoted for the
// device's shell (adb joins its arguments into one command line that the device's shell parses).
std::vector<std::string> start_command(const std::string& connection_id,
                                       std::optional<std::int32_t> display,
                                       std::string_view component);

// The reply {"startedWindow", "sessions", "warning", "notice"} after "session-changed" and a
// device status publication. `outcome` is the started session's, none for a launch in a mirror.
nlohmann::ordered_json finish(const app::AppHandle& handle, bool started_window,
                              const std::optional<session::StartOutcome>& outcome);

// The body of open_app (blocking). Errors: "apps.packageInvalid", "session.deviceNotFound",
// "apps.openFailed", "session.environmentNotReady", "apps.activityNotFound",
// "apps.controlDisabled", or start_session's own.
std::expected<nlohmann::ordered_json, ui_message::UserError> open_app(const app::AppHandle& handle,
                                                                      const OpenAppRequest& req);

}  // namespace apps
