// The controller commands that read or change the controller state. The asynchronous ones run
// the reconcile inside their own task and answer with the state after it; the synchronous ones run
// on the event-loop thread and take only the controller state, briefly.
#include "session/controller/commands.hpp"

#include "runtime/executor.hpp"
#include "session/controller/keys.hpp"
#include "session/controller/reconcile.hpp"

namespace controller {

using ui_message::UserError;

app::CommandResult cmd_get_state(const app::AppHandle& h) {
    return runtime_state(h);
}

app::CommandResult cmd_toggle_device(const app::AppHandle& h, const std::string& device_id) {
    auto state = h.state();
    if (!state) return std::unexpected(UserError::make("controller.sessionNotFound"));
    bool normal = false, virtual_only = false;
    for (const auto& s : session_views(*state)) {
        if (!s.running || s.device_id != device_id) continue;
        (s.virtual_display ? virtual_only : normal) = true;
    }
    if (!normal)
        return std::unexpected(UserError::make(virtual_only ? "controller.virtualUnsupported"
                                                            : "controller.sessionNotFound"));
    const bool auto_show =
        state->config.with([](config::AppConfig& c) { return c.controller.autoShow; });
    const bool current = state->controller.with([&](ControllerState& c) {
        if (auto o = c.device_overrides.find(device_id); o != c.device_overrides.end())
            return o->second;
        bool any_window = false, any_enabled = false;
        for (const auto& [_, w] : c.windows) {
            if (w.device_id != device_id) continue;
            any_window = true;
            any_enabled = any_enabled || w.enabled;
        }
        return any_window ? any_enabled : auto_show;
    });
    state->controller.with([&](ControllerState& c) { c.device_overrides[device_id] = !current; });
    reconcile(h);
    return runtime_state(h);
}

app::CommandResult cmd_set_locked(const app::AppHandle& h, bool locked) {
    if (auto state = h.state())
        state->controller.with([&](ControllerState& c) { c.locked = locked; });
    reconcile(h);
    return runtime_state(h);
}

app::CommandResult cmd_painted(const app::AppHandle& h, const std::string& window_label) {
    std::optional<std::string> session_id;
    if (auto state = h.state()) {
        state->controller.with([&](ControllerState& c) {
            c.painted_labels.insert(window_label);
            for (auto& [id, w] : c.windows) {
                if (w.label != window_label) continue;
                w.painted = true;
                session_id = id;
                break;
            }
        });
    }
    reconcile(h);
    if (session_id) runtime::instance().spawn_blocking([h, id = *session_id] { warm_up(h, id); });
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_self_session(const app::AppHandle& h, const std::string& window_label) {
    auto state = h.state();
    if (!state) return nlohmann::ordered_json(nullptr);
    return state->controller.with([&](ControllerState& c) -> nlohmann::ordered_json {
        for (const auto& [id, w] : c.windows) {
            if (w.label != window_label) continue;
            nlohmann::ordered_json j;
            j["sessionId"] = id;
            j["visible"] = w.enabled && !c.locked;
            j["freeDrag"] = true;
            return j;
        }
        return nullptr;
    });
}

}  // namespace controller
