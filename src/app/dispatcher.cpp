// The command table and the two ways of running a command. Matching is exact and in table order;
// arguments are read before a body runs; synchronous bodies run on the calling (event-loop)
// thread, asynchronous ones as tasks on the runtime's blocking pool, which grows with the work in
// flight: a body that waits for seconds (a scan, a pairing, a session start) never holds up
// another command.
#include "app/dispatcher.hpp"

#include "app/config_commands.hpp"
#include "app/fonts.hpp"
#include "app/tray.hpp"
#include "app/window_commands.hpp"
#include "context/args.hpp"
#include "device/commands.hpp"
#include "install/commands.hpp"
#include "local_control/commands.hpp"
#include "runtime/executor.hpp"
#include "session/commands.hpp"
#include "session/controller/commands.hpp"
#include "session/scrcpy_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>

namespace app {

namespace {

using Json = nlohmann::ordered_json;

struct Call {
    const AppHandle& handle;
    const std::string& label;
    const std::string& name;
    const nlohmann::json& body;
    args::Reader arg;
};

using Body = CommandResult (*)(Call&);

enum class Kind { Sync, Async };

struct Command {
    std::string_view name;
    Kind kind;
    Body body;
};

// Reads one argument or leaves the body with the rejection text.
#define PW_ARG(var, expr)                                                   \
    auto var##_read = (expr);                                               \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    auto var = std::move(*var##_read)

CommandResult text_result(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

// clang-format off
const std::array<Command, 63> kCommands{{
    {"get_compat_status", Kind::Async, [](Call& c) { return scrcpy::cmd_get_compat_status(c.handle); }},
    {"get_scrcpy_dir", Kind::Sync, [](Call& c) { return scrcpy::cmd_get_scrcpy_dir(c.handle); }},
    {"get_env_status", Kind::Async, [](Call& c) { return download::cmd_get_env_status(c.handle); }},
    {"open_scrcpy_dir", Kind::Sync, [](Call& c) { return scrcpy::cmd_open_scrcpy_dir(c.handle); }},
    {"set_scrcpy_dir", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(path, c.arg.text_or_null("path"));
        return download::cmd_set_scrcpy_dir(c.handle, path);
    }},
    {"get_config", Kind::Sync, [](Call& c) -> CommandResult {
        auto text = config::get_config_text(c.handle);
        if (!text) return std::unexpected(text.error());
        return Json::parse(*text);
    }},
    {"save_config", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(cfg, c.arg.record("config"));
        return text_result(config::save_config_command(c.handle, cfg));
    }},
    {"list_system_fonts", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(refresh, c.arg.boolean("refresh"));
        return fonts::list_system_fonts(refresh);
    }},
    {"get_device_status", Kind::Sync, [](Call& c) { return device::cmd_get_device_status(c.handle); }},
    {"add_device", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(dev, c.arg.record("device"));
        return device::cmd_add_device(c.handle, dev);
    }},
    {"rename_device", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("id"));
        PW_ARG(alias, c.arg.text("alias"));
        return device::cmd_rename_device(c.handle, id, alias);
    }},
    {"set_wifi_port", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("id"));
        PW_ARG(port, c.arg.u32("port"));
        return device::cmd_set_wifi_port(c.handle, id, port);
    }},
    {"delete_device", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("id"));
        return device::cmd_delete_device(c.handle, id);
    }},
    {"set_device_sort_mode", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(mode, c.arg.text("mode"));
        return device::cmd_set_device_sort_mode(c.handle, mode);
    }},
    {"set_device_sort_direction", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(mode, c.arg.text("mode"));
        PW_ARG(direction, c.arg.text("direction"));
        return device::cmd_set_device_sort_direction(c.handle, mode, direction);
    }},
    {"reorder_devices", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(ids, c.arg.text_list("orderedIds"));
        return device::cmd_reorder_devices(c.handle, ids);
    }},
    {"scan_wireless", Kind::Async, [](Call& c) { return device::cmd_scan_wireless(c.handle); }},
    {"scan_wireless_ports", Kind::Async, [](Call& c) { return device::cmd_scan_wireless_ports(c.handle); }},
    {"scan_pairing_targets", Kind::Async, [](Call& c) { return device::cmd_scan_pairing_targets(c.handle); }},
    {"cancel_wireless_scan", Kind::Sync, [](Call& c) { return device::cmd_cancel_wireless_scan(c.handle); }},
    {"pair_wireless", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(req, c.arg.record("request"));
        return device::cmd_pair_wireless(c.handle, req);
    }},
    {"join_wireless", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(req, c.arg.record("request"));
        return device::cmd_join_wireless(c.handle, req);
    }},
    {"connect_device", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(req, c.arg.record("request"));
        return session::cmd_connect_device(c.handle, req);
    }},
    {"connect_all", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(reqs, c.arg.record("requests"));
        return session::cmd_connect_all(c.handle, reqs);
    }},
    {"disconnect_device", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("deviceId"));
        return session::cmd_disconnect_device(c.handle, id);
    }},
    {"disconnect_session", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("sessionId"));
        return session::cmd_disconnect_session(c.handle, id);
    }},
    {"disconnect_all", Kind::Async, [](Call& c) { return session::cmd_disconnect_all(c.handle); }},
    {"list_device_apps", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("deviceId"));
        return device::cmd_list_device_apps(c.handle, id);
    }},
    {"open_app", Kind::Async, [](Call& c) -> CommandResult {
        // An object or the four values as an array: the request's own reader names a mismatch.
        PW_ARG(req, c.arg.record("request"));
        return device::cmd_open_app(c.handle, req);
    }},
    {"list_sessions", Kind::Sync, [](Call& c) { return session::cmd_list_sessions(c.handle); }},
    {"get_session_log", Kind::Sync, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("sessionId"));
        return session::cmd_get_session_log(c.handle, id);
    }},
    {"clear_session_log", Kind::Sync, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("sessionId"));
        return session::cmd_clear_session_log(c.handle, id);
    }},
    {"controller_get_state", Kind::Sync, [](Call& c) { return controller::cmd_get_state(c.handle); }},
    {"controller_toggle_device", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("deviceId"));
        return controller::cmd_toggle_device(c.handle, id);
    }},
    {"controller_set_locked", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(locked, c.arg.boolean("locked"));
        return controller::cmd_set_locked(c.handle, locked);
    }},
    {"controller_painted", Kind::Async, [](Call& c) { return controller::cmd_painted(c.handle, c.label); }},
    {"controller_self_session", Kind::Sync, [](Call& c) { return controller::cmd_self_session(c.handle, c.label); }},
    {"controller_key", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(session_id, c.arg.text("sessionId"));
        PW_ARG(button_id, c.arg.text("buttonId"));
        return controller::cmd_key(c.handle, session_id, button_id);
    }},
    {"controller_screenshot", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(id, c.arg.text("sessionId"));
        return controller::cmd_screenshot(c.handle, id);
    }},
    {"get_proxy_list", Kind::Sync, [](Call& c) { return download::cmd_get_proxy_list(c.handle); }},
    {"add_proxy_address", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(url, c.arg.text("url"));
        return download::cmd_add_proxy_address(c.handle, url);
    }},
    {"remove_proxy_address", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(url, c.arg.text("url"));
        return download::cmd_remove_proxy_address(c.handle, url);
    }},
    {"check_update", Kind::Async, [](Call& c) { return download::cmd_check_update(c.handle); }},
    {"start_scrcpy_install", Kind::Async, [](Call& c) -> CommandResult {
        PW_ARG(mode, c.arg.text_or_null("mode"));
        return download::cmd_start_scrcpy_install(c.handle, mode);
    }},
    {"confirm_scrcpy_install", Kind::Async, [](Call& c) { return download::cmd_confirm_scrcpy_install(c.handle); }},
    {"cancel_scrcpy_install", Kind::Sync, [](Call& c) { return download::cmd_cancel_scrcpy_install(c.handle); }},
    {"switch_scrcpy_channel", Kind::Sync, [](Call& c) { return download::cmd_switch_scrcpy_channel(c.handle); }},
    {"check_app_update", Kind::Async, [](Call& c) { return app_update::cmd_check_app_update(c.handle); }},
    {"start_app_update", Kind::Async, [](Call& c) { return app_update::cmd_start_app_update(c.handle); }},
    {"cancel_app_update", Kind::Sync, [](Call& c) { return app_update::cmd_cancel_app_update(c.handle); }},
    {"switch_app_update_channel", Kind::Sync, [](Call& c) { return app_update::cmd_switch_app_update_channel(c.handle); }},
    {"apply_app_update", Kind::Sync, [](Call& c) { return app_update::cmd_apply_app_update(c.handle); }},
    {"open_external_link", Kind::Sync, [](Call& c) -> CommandResult {
        PW_ARG(link, c.arg.text("link"));
        return open_external_link(link);
    }},
    {"open_log_dir", Kind::Sync, [](Call& c) { return open_log_dir(c.handle); }},
    {"bring_main_window_to_front", Kind::Sync, [](Call& c) { return bring_main_window_to_front(c.handle); }},
    {"get_tray_status", Kind::Sync, [](Call& c) { return tray::get_tray_status(c.handle); }},
    {"set_tray_icon_style", Kind::Sync, [](Call& c) -> CommandResult {
        PW_ARG(style, c.arg.text("style"));
        return tray::set_tray_icon_style(c.handle, style);
    }},
    {"set_tray_menu_labels", Kind::Sync, [](Call& c) -> CommandResult {
        PW_ARG(show, c.arg.text("show"));
        PW_ARG(quit, c.arg.text("quit"));
        return tray::set_tray_menu_labels(c.handle, show, quit);
    }},
    {"set_tray_hidden", Kind::Sync, [](Call& c) -> CommandResult {
        PW_ARG(hidden, c.arg.boolean("hidden"));
        return tray::set_tray_hidden(hidden);
    }},
    {"mark_app_exiting", Kind::Sync, [](Call&) { return mark_app_exiting(); }},
    {"get_local_control_status", Kind::Sync, [](Call& c) { return local_control::cmd_get_local_control_status(c.handle); }},
    {"open_local_control_docs", Kind::Sync, [](Call& c) { return local_control::cmd_open_local_control_docs(c.handle); }},
    {"open_orvo_project_page", Kind::Sync, [](Call& c) { return local_control::cmd_open_orvo_project_page(c.handle); }},
}};
// clang-format on

#undef PW_ARG

const Command* find(const std::string& name) {
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

// Runs a body and answers once. No exception leaves: a throwing body answers with its text.
// This is the one place where a command's error becomes the value the page receives.
void run(const Command& cmd, const AppHandle& handle, const std::string& label,
         const std::string& name, const nlohmann::json& body, const Reply& reply) {
    CommandResult result;
    try {
        Call call{handle, label, name, body, args::Reader(name, body)};
        result = cmd.body(call);
    } catch (const std::exception& e) {
        result = std::unexpected(fmt::format("命令 {} 执行失败：{}", name, e.what()));
    } catch (...) {
        result = std::unexpected(fmt::format("命令 {} 执行失败", name));
    }
    if (result)
        reply(true, std::move(*result));
    else
        reply(false, page_value(result.error()));
}

}  // namespace

bool is_command(const std::string& command) {
    return find(command) != nullptr;
}

std::vector<std::string> command_names() {
    std::vector<std::string> out;
    for (const auto& c : kCommands) out.emplace_back(c.name);
    return out;
}

bool is_async_command(const std::string& command) {
    const Command* c = find(command);
    return c && c->kind == Kind::Async;
}

void dispatch(const AppHandle& handle, const std::string& window_label, const std::string& command,
              const nlohmann::json& args, Reply reply) {
    const Command* cmd = find(command);
    if (!cmd) {
        reply(false, page_value(fmt::format("Command {} not found", command)));
        return;
    }
    if (cmd->kind == Kind::Sync) {
        run(*cmd, handle, window_label, command, args, reply);
        return;
    }
    runtime::instance().spawn_blocking(
        [cmd, handle, window_label, command, args, reply = std::move(reply)] {
            run(*cmd, handle, window_label, command, args, reply);
        });
}

}  // namespace app
