#pragma once
// Process identity: the wait for a replaced instance at start ("--relaunch-after <pid>"), the
// process-wide exiting flag, and the hand-over of a second launch.
#include "context/handle.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace instance {

// Set when the program begins to quit (exit request or the front end's quit flow); never cleared.
// From then on second launches are ignored.
extern std::atomic<bool> EXITING;

// The process id a relaunch asks to wait for, or none. Walks `args` (without the program path):
// the value after "--relaunch-after" must be a plain decimal number (an optional leading "+"),
// greater than 0 and not above the platform's largest process id; a second "--relaunch-after"
// cancels the wait.
std::optional<std::uint32_t> relaunch_target(const std::vector<std::string>& args);

// The largest process id of this system (/proc/sys/kernel/pid_max), or a safe default.
std::uint32_t max_pid();

// True while the process exists; one that exists but may not be signalled counts as alive.
bool process_alive(std::uint32_t pid);

// The argument list written as a list of quoted, escaped texts: ["a", "b \"c\""].
std::string format_arg_list(const std::vector<std::string>& args);

// The single-instance callback: unless the program is exiting, starts the second-launch presenter
// on a thread the lifecycle owns and returns.
void on_second_launch(const app::AppHandle& handle, std::vector<std::string> args, std::string cwd);

// The presenter's body, run on its own thread (exposed for tests, which run it directly). It
// returns early once `stop` is requested (the final exit).
void run_second_launch_presenter(const app::AppHandle& handle, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::stop_token& stop = {});

}  // namespace instance
