#pragma once
// Controller-window state, held in the application state (`AppState.controller`) for the current
// run only; nothing of it is saved.
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace controller {

// One controller window the back end created and has not yet forgotten.
struct ControllerWindow {
    std::string session_id;
    std::string device_id;
    std::string label;             // "controller-{pid}-{startedAt}"
    std::uint64_t started_at = 0;  // the session's start, ms since the Unix epoch
    std::uint32_t pid = 0;         // the session's scrcpy process id
    bool enabled = false;          // the controller of this session is meant to be visible
    bool painted = false;          // the page reported its first painted frame

    bool operator==(const ControllerWindow&) const = default;
};

struct ControllerState {
    // By session id.
    std::map<std::string, ControllerWindow> windows;
    // The user's show (true) or hide (false) choice per device id, while the device keeps a
    // running session.
    std::map<std::string, bool> device_overrides;
    // Labels of the controller pages that reported their first paint.
    std::set<std::string> painted_labels;
    bool locked = false;
};

}  // namespace controller
