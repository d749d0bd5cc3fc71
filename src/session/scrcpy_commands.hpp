#pragma once
// Bodies of the scrcpy folder commands as the dispatcher calls them, and the compatibility
// record the environment page shows.
#include "context/command_result.hpp"
#include "context/handle.hpp"
#include "context/tool_folder.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace scrcpy {

// How the installed scrcpy stands against the best-fit version. `status` is "ok" only for an
// equal version, else "mismatch"; `direction` is "equal", "newer", "older", or "unknown" when no
// version was detected (or it cannot be compared), `installed` then being "unknown".
struct CompatStatus {
    std::string best_fit;
    std::string installed;
    std::string status;
    std::string direction;

    bool operator==(const CompatStatus&) const = default;
};

// {"bestFit", "installed", "status", "direction"}, every key, in that order.
nlohmann::ordered_json to_json(const CompatStatus& s);

// The record for a detected version (none when nothing was detected).
CompatStatus compat_status_of(const std::optional<std::string>& installed);

// get_compat_status: the CompatStatus of the scrcpy folder in use. Blocks while scrcpy answers
// "--version" (bounded), so it runs on the blocking pool. Error: scrcpy_dir's text.
app::CommandResult cmd_get_compat_status(const app::AppHandle& h);
// get_scrcpy_dir: the folder in use as text (bytes that are not UTF-8 replaced by U+FFFD).
// Error: scrcpy_dir's text.
app::CommandResult cmd_get_scrcpy_dir(const app::AppHandle& h);
// open_scrcpy_dir: creates the folder in use when it is missing (with its parents) and hands it
// to the system's file manager; null. Errors: scrcpy_dir's text, the creation failure naming the
// folder and the OS cause, the opener's text.
app::CommandResult cmd_open_scrcpy_dir(const app::AppHandle& h);

}  // namespace scrcpy
