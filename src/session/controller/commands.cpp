#include "session/controller/commands.hpp"

#include "context/not_built.hpp"
#include "session/controller/reconcile.hpp"

namespace controller {

nlohmann::ordered_json runtime_state(const app::AppHandle& h) {
    nlohmann::ordered_json j;
    auto state = h.state();
    j["locked"] =
        state ? state->controller.with([](ControllerState& c) { return c.locked; }) : false;
    j["devices"] = nlohmann::ordered_json::array();
    return j;
}

app::CommandResult cmd_get_state(const app::AppHandle& h) {
    return runtime_state(h);
}

app::CommandResult cmd_toggle_device(const app::AppHandle&, const std::string&) {
    return std::unexpected(app::not_built<ui_message::UserError>("controller_toggle_device"));
}

app::CommandResult cmd_set_locked(const app::AppHandle& h, bool locked) {
    if (auto state = h.state())
        state->controller.with([&](ControllerState& c) { c.locked = locked; });
    request_reconcile(h);
    return runtime_state(h);
}

app::CommandResult cmd_painted(const app::AppHandle& h, const std::string& window_label) {
    if (auto state = h.state())
        state->controller.with([&](ControllerState& c) { c.painted.insert(window_label); });
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_self_session(const app::AppHandle&, const std::string&) {
    // No controller window serves a session while controller windows are not opened.
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_key(const app::AppHandle&, const std::string&, const std::string&) {
    return std::unexpected(app::not_built<ui_message::UserError>("controller_key"));
}

app::CommandResult cmd_screenshot(const app::AppHandle&, const std::string&) {
    return std::unexpected(app::not_built<ui_message::UserError>("controller_screenshot"));
}

}  // namespace controller
