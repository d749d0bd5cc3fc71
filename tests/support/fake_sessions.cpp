#include "support/fake_sessions.hpp"

#include "context/tool_folder.hpp"
#include "device/runner.hpp"
#include "runtime/child_process.hpp"

#include <algorithm>
#include <csignal>

namespace tests {

namespace {

std::vector<session::SessionRecord> all(app::AppState& state) {
    std::vector<session::SessionRecord> out;
    for (const auto& [id, r] : state.sessions.copy()) out.push_back(r);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.started_at > b.started_at; });
    return out;
}

std::vector<session::SessionRecord> running_of(app::AppState& state, const std::string& device_id) {
    std::vector<session::SessionRecord> out;
    for (auto& r : all(state))
        if (r.device_id == device_id && r.running()) out.push_back(std::move(r));
    return out;
}

void record(const session::SessionRecord& r, std::int32_t code) {
    std::lock_guard lk(r.exit_code->mu);
    if (!r.exit_code->code) r.exit_code->code = code;
}

}  // namespace

app::Upcalls fake_session_upcalls() {
    app::Upcalls u;
    u.session_records = all;
    u.active_records = running_of;
    u.active_ids = [](app::AppState& state) {
        std::set<std::string> ids;
        for (const auto& r : all(state))
            if (r.running()) ids.insert(r.device_id);
        return ids;
    };
    u.record_exit = record;
    u.publish_sessions = [](const app::AppHandle& h) {
        auto state = h.state();
        if (!state) return;
        nlohmann::ordered_json ids = nlohmann::ordered_json::array();
        for (const auto& r : all(*state)) ids.push_back(r.id);
        (void)h.shell().emit_all("session-changed", ids);
    };
    u.stop_sessions_of_device = [](const app::AppHandle& h,
                                   const std::string& id) -> std::expected<bool, std::string> {
        auto state = h.state();
        if (!state) return false;
        auto doomed = running_of(*state, id);
        for (const auto& r : doomed) {
            std::lock_guard lk(r.child->mu);
            if (r.child->process) {
                (void)r.child->process->kill(SIGKILL);
                record(r, r.child->process->wait());
            } else {
                record(r, -1);
            }
        }
        return !doomed.empty();
    };
    u.find_device =
        [](app::AppState& state,
           const std::string& id) -> std::expected<config::Device, ui_message::UserError> {
        for (const auto& d : state.config.copy().devices)
            if (d.id == id) return d;
        return std::unexpected(ui_message::UserError::make("session.deviceNotFound"));
    };
    u.ensure_wireless_link =
        [](const app::AppHandle& h,
           const config::Device& d) -> std::expected<std::string, std::string> {
        auto dir = scrcpy::scrcpy_dir(h);
        if (!dir) return std::unexpected(dir.error());
        return device::link_target(*dir, d.connection_id());
    };
    return u;
}

}  // namespace tests
