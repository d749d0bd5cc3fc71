#include "session/commands.hpp"
#include "foundation/text.hpp"

#include "context/args.hpp"
#include "context/data_root.hpp"
#include "context/not_built.hpp"
#include "context/opener.hpp"
#include "context/run_blocking.hpp"
#include "device/status.hpp"
#include "foundation/config_file.hpp"
#include "foundation/config_records.hpp"
#include "foundation/logger.hpp"
#include "session/controller/reconcile.hpp"
#include "session/launch.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

namespace session {

namespace {

constexpr std::chrono::milliseconds kStopGrace{3000};

// Sends "session-changed" and the device status; the session list.
nlohmann::ordered_json publish_all(const app::AppHandle& h) {
    auto infos = session_infos(*h.state());
    publish_sessions(h, infos);
    device::publish_status(h);
    return infos;
}

ui_message::UserError stop_failed(const std::string& text) {
    return ui_message::UserError::make("session.stopFailed").with_detail(text);
}

}  // namespace

namespace {

struct ConnectRequest {
    std::string device_id;
    std::vector<std::string> args;
};

// A `ConnectRequest` as an object {"deviceId", "args"} or as the two-element array
// [deviceId, args]; the reason text of a refusal names what was expected.
std::expected<ConnectRequest, std::string> read_connect_request(const nlohmann::json& j) {
    const nlohmann::json* id = nullptr;
    const nlohmann::json* args = nullptr;
    if (j.is_object()) {
        auto i = j.find("deviceId");
        if (i == j.end()) return std::unexpected(std::string("missing field `deviceId`"));
        auto a = j.find("args");
        if (a == j.end()) return std::unexpected(std::string("missing field `args`"));
        id = &*i;
        args = &*a;
    } else if (j.is_array()) {
        if (j.size() != 2)
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct ConnectRequest with 2 elements", j.size()));
        id = &j[0];
        args = &j[1];
    } else {
        return std::unexpected(app::args::invalid_type(j, "struct ConnectRequest"));
    }
    ConnectRequest out;
    if (!id->is_string()) return std::unexpected(app::args::invalid_type(*id, "a string"));
    out.device_id = id->get<std::string>();
    if (!args->is_array()) return std::unexpected(app::args::invalid_type(*args, "a sequence"));
    for (const auto& a : *args) {
        if (!a.is_string()) return std::unexpected(app::args::invalid_type(a, "a string"));
        out.args.push_back(a.get<std::string>());
    }
    return out;
}

nlohmann::ordered_json outcome_ok(const config::Device& device,
                                  const std::optional<ui_message::UserError>& warning) {
    nlohmann::ordered_json j;
    j["deviceId"] = device.id;
    j["alias"] = device.alias;
    j["ok"] = true;
    j["error"] = nullptr;
    j["warning"] = ui_message::to_json_or_null(warning);
    return j;
}

nlohmann::ordered_json outcome_fail(const std::string& device_id, const std::string& alias,
                                    const ui_message::UserError& error) {
    nlohmann::ordered_json j;
    j["deviceId"] = device_id;
    j["alias"] = alias;
    j["ok"] = false;
    j["error"] = error.to_json();
    j["warning"] = nullptr;
    return j;
}

// Publishes the session list and the device status and builds the reply of the connect commands.
nlohmann::ordered_json connect_result(const app::AppHandle& h, nlohmann::ordered_json outcomes,
                                      bool degraded) {
    auto infos = session_infos(*h.state());
    publish_sessions(h, infos);
    device::publish_status(h);
    nlohmann::ordered_json j;
    j["outcomes"] = std::move(outcomes);
    j["sessions"] = std::move(infos);
    j["degraded"] = degraded;
    j["warning"] =
        degraded ? ui_message::UserMessage::make("session.windowArrangementDegraded").to_json()
                 : nlohmann::ordered_json(nullptr);
    return j;
}

app::CommandResult from_blocking(std::expected<nlohmann::ordered_json, ui_message::UserError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r);
}

}  // namespace

app::CommandResult cmd_connect_device(const app::AppHandle& h, const nlohmann::json& request) {
    auto req = read_connect_request(request);
    if (!req)
        return std::unexpected(app::args::invalid_args("request", "connect_device", req.error()));
    return from_blocking(download::run_blocking(
        [h, req = std::move(
                *req)]() mutable -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            auto state = h.state();
            if (!state)
                return std::unexpected(ui_message::UserError::make("session.deviceNotFound"));
            auto device = find_device(*state, req.device_id);
            if (!device) return std::unexpected(device.error());
            auto started = start_session(h, *device, std::move(req.args), false);
            if (!started) return std::unexpected(started.error());
            nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
            outcomes.push_back(outcome_ok(*device, started->warning));
            return connect_result(h, std::move(outcomes), started->degraded);
        }));
}

app::CommandResult cmd_connect_all(const app::AppHandle& h, const nlohmann::json& requests) {
    std::vector<ConnectRequest> reqs;
    if (!requests.is_array())
        return std::unexpected(app::args::invalid_args(
            "requests", "connect_all", app::args::invalid_type(requests, "a sequence")));
    for (const auto& r : requests) {
        auto one = read_connect_request(r);
        if (!one)
            return std::unexpected(app::args::invalid_args("requests", "connect_all", one.error()));
        reqs.push_back(std::move(*one));
    }
    // Failures are outcomes; the requests run strictly one after another.
    return from_blocking(download::run_blocking(
        [h, reqs = std::move(
                reqs)]() mutable -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            auto state = h.state();
            nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
            bool degraded = false;
            for (auto& req : reqs) {
                auto device =
                    state ? find_device(*state, req.device_id)
                          : std::expected<config::Device, ui_message::UserError>(std::unexpected(
                                ui_message::UserError::make("session.deviceNotFound")));
                if (!device) {
                    outcomes.push_back(outcome_fail(req.device_id, "", device.error()));
                    continue;
                }
                auto started = start_session(h, *device, std::move(req.args), false);
                if (!started) {
                    outcomes.push_back(outcome_fail(device->id, device->alias, started.error()));
                    continue;
                }
                degraded = degraded || started->degraded;
                outcomes.push_back(outcome_ok(*device, started->warning));
            }
            return connect_result(h, std::move(outcomes), degraded);
        }));
}

app::CommandResult cmd_disconnect_device(const app::AppHandle& h, const std::string& device_id) {
    return from_blocking(download::run_blocking(
        [h, device_id]() -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            if (active_records(*h.state(), device_id).empty())
                return std::unexpected(ui_message::UserError::make("session.noSession"));
            auto stopped = stop_sessions_of_device(h, device_id);
            // Published after a partial failure too: the sessions that did stop are gone.
            auto infos = publish_all(h);
            if (!stopped) return std::unexpected(stop_failed(stopped.error()));
            return infos;
        }));
}

app::CommandResult cmd_disconnect_session(const app::AppHandle& h, const std::string& session_id) {
    return from_blocking(download::run_blocking(
        [h, session_id]() -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            auto rec = find_record(*h.state(), session_id);
            if (!rec || !rec->running())
                return std::unexpected(ui_message::UserError::make("session.noSession"));
            // A fresh copy: it may have ended meanwhile.
            if (auto fresh = find_record(*h.state(), session_id); fresh && fresh->running()) {
                auto code = stop_child(*fresh, kStopGrace);
                if (!code) return std::unexpected(stop_failed(code.error()));
                record_exit(*fresh, *code);
                controller::request_reconcile(h);
            }
            return publish_all(h);
        }));
}

app::CommandResult cmd_disconnect_all(const app::AppHandle& h) {
    return from_blocking(download::run_blocking(
        [h]() -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            bool recorded = false;
            for (const auto& r : records(*h.state())) {
                if (!r.running()) continue;
                auto code = stop_child(r, kStopGrace);
                if (!code) {
                    push_log_at(r, LogLevel::Info,
                                fmt::format("[会话结束] 结束失败：{}", code.error()));
                    continue;
                }
                record_exit(r, *code);
                recorded = true;
            }
            if (recorded) controller::request_reconcile(h);
            return publish_all(h);
        }));
}

app::CommandResult cmd_list_sessions(const app::AppHandle& h) {
    return session_infos(*h.state());
}

app::CommandResult cmd_get_session_log(const app::AppHandle& h, const std::string& session_id) {
    auto rec = find_record(*h.state(), session_id);
    if (!rec) return std::unexpected(ui_message::UserError::make("session.noRecord"));
    std::lock_guard lk(rec->log->mu);
    std::string joined;
    for (std::size_t i = 0; i < rec->log->lines.size(); ++i)
        joined += (i ? "\n" : "") + rec->log->lines[i];
    return nlohmann::ordered_json(joined);
}

app::CommandResult cmd_clear_session_log(const app::AppHandle& h, const std::string& session_id) {
    auto rec = find_record(*h.state(), session_id);
    if (!rec)
        return std::unexpected(
            ui_message::UserError::make("session.noRecord").with_detail("该会话没有记录"));
    std::lock_guard lk(rec->log->mu);
    rec->log->lines.clear();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace session
