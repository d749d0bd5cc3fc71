#pragma once
// The app list of a device: scrcpy's "--list-apps" run against one saved device, its output
// parsed into app entries. The helpers below are shared with opening apps.
//
// Threading: list_device_apps blocks (it waits for scrcpy) and belongs on the blocking pool. It
// takes the configuration, the session registry and the status members only through the calls
// it makes, one at a time; nothing is locked while scrcpy runs. Several listings may run at once:
// each has its own pair of output files.
#include "context/handle.hpp"
#include "device/apps_env.hpp"
#include "foundation/ui_message.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {
class ChildProcess;
}

namespace apps {

// One app as scrcpy lists it. `name` and `package` are never empty; `package` holds no white
// space; `system` marks a line that scrcpy flagged " * ".
struct AppEntry {
    std::string name;
    std::string package;
    bool system = false;

    bool operator==(const AppEntry&) const = default;
};

// {"name", "package", "system"}, in that order.
nlohmann::ordered_json to_json(const AppEntry& entry);
nlohmann::ordered_json to_json(const std::vector<AppEntry>& entries);

// At most this many bytes of each output file are read (runtime::create_capture_files makes
// the two files).
inline constexpr std::size_t kReadCap = 4'194'304;
// Error details keep the last this many characters of the output.
inline constexpr std::size_t kTailChars = 500;
// scrcpy gets this many seconds to print its list and exit.
inline constexpr unsigned kTimeoutSeconds = 60;

// The listing's clock. The defaults are the production values; tests shrink `second` so the
// time-out passes in milliseconds while the reported number of seconds stays the same.
struct Timing {
    std::chrono::milliseconds second{1000};  // one second of the time-out
    std::chrono::milliseconds poll{30};      // pause between exit checks
    // Nanoseconds since the Unix epoch for the file names; null reads the system clock.
    unsigned __int128 (*clock)() = nullptr;
};
Timing timing();
void set_timing(const Timing& t);

// The last kTailChars characters (Unicode scalar values) of `text`, trimmed of white space, with
// every carriage return removed.
std::string tail_of(std::string_view text);
// SIGKILL to the child (not to anything it started), then waits for it; errors are ignored.
void kill_tree(runtime::ChildProcess& child);

// The app entries of scrcpy's output, in output order, duplicates kept. Recognised entry lines
// begin with " * " (system app) or " - ". The wide form carries the name in columns 3..32 and the
// package from column 34 (columns in UTF-16 code units); the narrow form carries only the name
// and takes the package from the next line, which it consumes.
std::vector<AppEntry> parse_app_list(std::string_view output);

// True when scrcpy's output says it does not know the "--list-apps" option.
bool reports_unknown_option(std::string_view output);

// "panelwright-apps-{stem}.out" / ".err" in `temp_dir`; the stem is runtime::capture_stem's
// "{pid}-{nanoseconds since the Unix epoch}".
std::filesystem::path out_file_path(const std::filesystem::path& temp_dir, std::string_view stem);
std::filesystem::path err_file_path(const std::filesystem::path& temp_dir, std::string_view stem);

// Lists the apps of `scrcpy_dir`'s scrcpy for the device reached as `connection_id`. Errors are
// "apps.listFailed" and "apps.unsupportedVersion"; the two output files are gone on every return.
std::expected<std::vector<AppEntry>, ui_message::UserError> run_list_apps(
    const std::filesystem::path& scrcpy_dir, const std::string& connection_id,
    const std::string& alias);

// The whole listing of one saved device: connection id, status checks and relink, environment
// check, then run_list_apps.
std::expected<std::vector<AppEntry>, ui_message::UserError> list_device_apps(
    const app::AppHandle& handle, const std::string& device_id);

}  // namespace apps
