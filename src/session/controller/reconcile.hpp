#pragma once
// The one place that decides which controller windows exist and whether they show, and which
// persistent adb shells are kept: the reconcile compares the running sessions, the controller
// preferences, this run's per-device choices and the lock flag with the windows that exist, then
// closes, creates, resizes, hides and shows windows until both agree. Everything that changes one
// of those inputs asks for a reconcile; each one ends by sending "controller-state" and
// "controller:update" to every window.
#include "context/handle.hpp"
#include "session/controller/windows.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace controller {

// Held for the whole of each reconcile, so reconciles run one at a time; taken before any member
// of the application state.
extern std::mutex RECONCILE_GATE;

// What the reconcile needs of one session.
struct SessionView {
    std::string id;
    std::string device_id;
    std::string connection_id;
    std::uint32_t pid = 0;
    std::uint64_t started_at = 0;
    bool virtual_display = false;
    bool running = false;
};

// Every known session, newest start first.
std::vector<SessionView> session_views(app::AppState& state);

struct ControllerPlan {
    std::vector<DesiredController> desired;  // in session order
    std::vector<std::string> close;          // session ids
    std::vector<DesiredController> create;
    std::vector<std::string> hide;  // session ids, while locked
};

// The plan for `sessions` (newest first), the `enabled` flag of every existing window by session
// id, this run's device overrides, the lock flag and the autoShow preference. A running session
// without a virtual display wants a controller, enabled by its device's override, else its
// window's own flag, else autoShow. Windows nobody wants, and those of controllers turned off,
// close; while locked, existing windows hide and none is created.
ControllerPlan plan_controllers(const std::vector<SessionView>& sessions,
                                const std::map<std::string, bool>& window_enabled,
                                const std::map<std::string, bool>& device_overrides, bool locked,
                                bool auto_show);

// {"locked", "devices": [{"deviceId", "available", "enabled", "reason"?}…]} for `sessions` and
// the window entries; a device is listed when it has a running session or a window entry,
// sorted by id.
nlohmann::ordered_json build_runtime_state(const std::vector<SessionView>& sessions,
                                           const std::map<std::string, ControllerWindow>& windows,
                                           bool locked);
// build_runtime_state for the handle's sessions and controller state now.
nlohmann::ordered_json runtime_state(const app::AppHandle& handle);

// {"enabled", "disabled", "dock", "uiScale", "theme", "accent", "language"} from `config`.
nlohmann::ordered_json controller_update(const config::AppConfig& config);

// The whole reconcile on the calling thread (never the event-loop thread).
void reconcile(const app::AppHandle& handle);

// Hands one reconcile to the blocking pool and returns at once.
void request_reconcile(const app::AppHandle& handle);

}  // namespace controller
