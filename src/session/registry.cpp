#include "session/registry.hpp"

#include "context/not_built.hpp"
#include "context/tool_folder.hpp"
#include "device/runner.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "runtime/child_process.hpp"
#include "session/controller/reconcile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

namespace session {

namespace {

constexpr std::chrono::milliseconds kDeviceStopGrace{3000};
constexpr std::chrono::milliseconds kStopPoll{50};
constexpr std::chrono::milliseconds kKillWait{3000};

void sort_newest_first(std::vector<SessionRecord>& v) {
    std::stable_sort(v.begin(), v.end(), [](const SessionRecord& a, const SessionRecord& b) {
        return a.started_at > b.started_at;
    });
}

}  // namespace

std::vector<SessionRecord> records(app::AppState& state) {
    return state.sessions.with([](auto& map) {
        std::vector<SessionRecord> out;
        out.reserve(map.size());
        for (const auto& [_, r] : map) out.push_back(r);
        return out;
    });
}

std::vector<SessionRecord> active_records(app::AppState& state, const std::string& device_id) {
    std::vector<SessionRecord> out;
    for (auto& r : records(state))
        if (r.device_id == device_id && r.running()) out.push_back(std::move(r));
    sort_newest_first(out);
    return out;
}

std::optional<SessionRecord> active_record(app::AppState& state, const std::string& device_id) {
    auto v = active_records(state, device_id);
    if (v.empty()) return std::nullopt;
    return v.front();
}

std::set<std::string> active_ids(app::AppState& state) {
    std::set<std::string> out;
    for (const auto& r : records(state))
        if (r.running()) out.insert(r.device_id);
    return out;
}

std::optional<SessionRecord> find_record(app::AppState& state, const std::string& session_id) {
    return state.sessions.with([&](auto& map) -> std::optional<SessionRecord> {
        auto it = map.find(session_id);
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
}

bool mirrors_virtual_display(const std::vector<std::string>& args) {
    for (const auto& a : args)
        for (std::string_view flag : {"--new-display", "--flex-display"})
            if (a == flag ||
                (a.size() > flag.size() && a.starts_with(flag) && a[flag.size()] == '='))
                return true;
    return false;
}

nlohmann::ordered_json session_info(const SessionRecord& r) {
    auto opt = [](const auto& o) {
        return o ? nlohmann::ordered_json(*o) : nlohmann::ordered_json(nullptr);
    };
    const auto exit = r.recorded_exit();
    std::size_t lines = 0;
    {
        std::lock_guard lk(r.log->mu);
        lines = r.log->lines.size();
    }
    nlohmann::ordered_json j;
    j["id"] = r.id;
    j["deviceId"] = r.device_id;
    j["alias"] = r.alias;
    j["connectionId"] = r.connection_id;
    j["pid"] = r.pid;
    j["startedAt"] = r.started_at;
    j["command"] = r.command;
    j["virtualDisplay"] = mirrors_virtual_display(r.args);
    j["arranged"] = r.arranged;
    j["arrangeSkip"] = !r.arrange_skip                        ? nlohmann::ordered_json(nullptr)
                       : *r.arrange_skip == ArrangeSkip::User ? nlohmann::ordered_json("user")
                                                              : nlohmann::ordered_json("platform");
    j["slot"] = opt(r.slot);
    j["windowX"] = opt(r.window_x);
    j["windowY"] = opt(r.window_y);
    j["slotReused"] = r.slot_reused;
    j["running"] = !exit.has_value();
    j["exitCode"] = opt(exit);
    j["logLines"] = lines;
    return j;
}

std::vector<SessionRecord> records_newest_first(app::AppState& state) {
    auto all = records(state);
    sort_newest_first(all);
    return all;
}

nlohmann::ordered_json session_infos(app::AppState& state) {
    auto all = records_newest_first(state);
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& r : all) arr.push_back(session_info(r));
    return arr;
}

void publish_sessions(const app::AppHandle& handle, const nlohmann::ordered_json& infos) {
    (void)handle.shell().emit_all("session-changed", infos);
}

std::string log_source(const std::string& alias) {
    return fmt::format("session {}", alias);
}

void push_log(LogRing& ring, const std::string& source, LogLevel level, std::string line) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (text::trim(line).empty()) return;
    if (level == LogLevel::Warn)
        logger::warn(source, line);
    else
        logger::info(source, line);
    std::lock_guard lk(ring.mu);
    if (ring.lines.size() >= kLogRingMax)
        ring.lines.erase(ring.lines.begin(),
                         ring.lines.begin() + static_cast<std::ptrdiff_t>(kLogRingTrim));
    ring.lines.push_back(std::move(line));
}

std::optional<std::int32_t> try_finish(const SessionRecord& record) {
    std::lock_guard lk(record.child->mu);
    if (!record.child->process) return std::nullopt;
    auto code = record.child->process->try_wait();
    if (!code) return std::nullopt;
    return static_cast<std::int32_t>(*code);
}

void record_exit(const SessionRecord& record, std::int32_t code) {
    {
        std::lock_guard lk(record.exit_code->mu);
        if (record.exit_code->code) return;
        record.exit_code->code = code;
    }
    push_log_at(record, code != 0 ? LogLevel::Warn : LogLevel::Info,
                fmt::format("[会话结束] scrcpy 已退出，退出码 {}", code));
}

void push_log_at(const SessionRecord& record, LogLevel level, std::string line) {
    push_log(*record.log, log_source(record.alias), level, std::move(line));
}

void insert_record(app::AppState& state, SessionRecord record) {
    state.sessions.with([&](auto& map) {
        std::vector<std::pair<std::uint64_t, std::string>> ended;
        for (const auto& [id, r] : map)
            if (!r.running()) ended.emplace_back(r.started_at, id);
        if (ended.size() > kEndedKept) {
            std::stable_sort(ended.begin(), ended.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; i + kEndedKept < ended.size(); ++i) map.erase(ended[i].second);
        }
        const std::string id = record.id;
        map.insert_or_assign(id, std::move(record));
    });
}

std::expected<std::int32_t, std::string> stop_child(const SessionRecord& record,
                                                    std::chrono::milliseconds grace) {
    if (auto done = try_finish(record)) return *done;
    {
        std::lock_guard lk(record.child->mu);
        // A failed send is passed over: the polls below tell whether the child ends anyway.
        if (record.child->process) (void)record.child->process->kill(SIGTERM);
    }
    const auto step = std::min(grace, kStopPoll);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        if (auto done = try_finish(record)) return *done;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(step);
    }
    logger::warn("session", fmt::format("pid={} 优雅结束未在限期内生效，改为强制终止", record.pid));
    {
        std::lock_guard lk(record.child->mu);
        auto& child = record.child->process;
        if (!child) return -1;
        if (auto done = child->try_wait()) return static_cast<std::int32_t>(*done);
        if (!child->kill(SIGKILL))
            return std::unexpected(
                fmt::format("结束会话失败：{}", fs_atomic::os_error_text(errno)));
    }
    const auto kill_deadline = std::chrono::steady_clock::now() + kKillWait;
    for (;;) {
        if (auto done = try_finish(record)) return *done;
        if (std::chrono::steady_clock::now() >= kill_deadline) return -1;
        std::this_thread::sleep_for(kStopPoll);
    }
}

std::expected<bool, std::string> stop_sessions_of_device(const app::AppHandle& handle,
                                                         const std::string& device_id) {
    auto state = handle.state();
    if (!state) return false;
    bool stopped = false;
    std::optional<std::string> first_failure;
    for (const auto& r : records(*state)) {
        if (r.device_id != device_id || !r.running()) continue;
        auto code = stop_child(r, kDeviceStopGrace);
        if (!code) {
            if (!first_failure) first_failure = code.error();
            continue;
        }
        record_exit(r, *code);
        stopped = true;
    }
    if (stopped) controller::request_reconcile(handle);
    if (first_failure) return std::unexpected(*first_failure);
    return stopped;
}

void shutdown_all(const app::AppHandle& handle, std::chrono::milliseconds grace) {
    auto state = handle.state();
    if (!state) return;
    for (const auto& r : records(*state)) {
        if (!r.running()) continue;
        (void)stop_child(r, grace);
    }
}

std::expected<config::Device, ui_message::UserError> find_device(app::AppState& state,
                                                                 const std::string& device_id) {
    return state.config.with(
        [&](config::AppConfig& cfg) -> std::expected<config::Device, ui_message::UserError> {
            for (const auto& d : cfg.devices)
                if (d.id == device_id) return d;
            return std::unexpected(ui_message::UserError::make("session.deviceNotFound"));
        });
}

}  // namespace session
