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

nlohmann::ordered_json session_ids(app::AppState& state) {
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (const auto& r : all(state)) ids.push_back(r.id);
    return ids;
}

}  // namespace

void FakeStarts::answer(std::expected<session::StartOutcome, ui_message::UserError> a) {
    std::lock_guard lk(mu_);
    answer_ = std::move(a);
}

std::vector<StartCall> FakeStarts::calls() const {
    std::lock_guard lk(mu_);
    return calls_;
}

std::expected<session::StartOutcome, ui_message::UserError> FakeStarts::start(
    const app::AppHandle& h, const config::Device& device, std::vector<std::string> args,
    bool allow_extra) {
    std::expected<session::StartOutcome, ui_message::UserError> answer;
    std::size_t n = 0;
    {
        std::lock_guard lk(mu_);
        calls_.push_back({device, args, allow_extra});
        answer = answer_;
        n = calls_.size();
    }
    auto state = h.state();
    if (!answer || !state) return answer;
    session::SessionRecord r;
    r.id = device.id + "#fake" + std::to_string(n);
    r.device_id = device.id;
    r.alias = device.alias;
    r.connection_id = device.connection_id();
    r.args = std::move(args);
    state->sessions.with([&](auto& sessions) {
        std::uint64_t newest = 0;
        for (const auto& [id, other] : sessions) newest = std::max(newest, other.started_at);
        r.started_at = newest + 1;
        sessions.emplace(r.id, r);
    });
    return answer;
}

app::Upcalls fake_session_upcalls(std::shared_ptr<FakeStarts> starts) {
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
        (void)h.shell().emit_all("session-changed", session_ids(*state));
    };
    u.session_infos = session_ids;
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
    if (starts) {
        u.start_session = [starts](const app::AppHandle& h, const config::Device& d,
                                   std::vector<std::string> args, bool allow_extra) {
            return starts->start(h, d, std::move(args), allow_extra);
        };
    }
    return u;
}

}  // namespace tests
