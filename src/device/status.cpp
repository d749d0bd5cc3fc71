// Device status tracking: probe, merge, numbered payload, publication.
#include "device/status.hpp"

#include "context/tool_folder.hpp"
#include "device/commands.hpp"
#include "device/runner.hpp"
#include "foundation/config_json.hpp"
#include "foundation/logger.hpp"

#include <fmt/format.h>

#include <limits>

namespace device {

namespace {

constexpr std::string_view kScope = "device";

// The written form of the device list, as in the configuration file.
nlohmann::ordered_json device_list_json(const config::DeviceList& l) {
    nlohmann::ordered_json j;
    j["sortMode"] = l.sortMode;
    nlohmann::ordered_json dirs;
    dirs["status"] = l.directions.status;
    dirs["name"] = l.directions.name;
    dirs["lastConnected"] = l.directions.lastConnected;
    j["directions"] = std::move(dirs);
    j["manualOrder"] = nlohmann::ordered_json::array();
    for (const auto& id : l.manualOrder) j["manualOrder"].push_back(id);
    j["revision"] = l.revision;
    return j;
}

}  // namespace

nlohmann::ordered_json to_json(const DeviceStatusPayload& p) {
    nlohmann::ordered_json j;
    nlohmann::ordered_json statuses = nlohmann::ordered_json::object();
    for (const auto& [id, status] : p.statuses) statuses[id] = status;
    j["statuses"] = std::move(statuses);
    j["stale"] = p.stale;
    j["probed"] = p.probed;
    j["error"] = p.error ? p.error->to_json() : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const auto& d : p.devices) devices.push_back(config::to_json(d));
    j["devices"] = std::move(devices);
    j["deviceList"] = device_list_json(p.deviceList);
    j["statusSequence"] = p.statusSequence;
    return j;
}

void store_probe(const app::AppHandle& handle,
                 const std::expected<ProbeList, std::string>& result) {
    auto state = handle.state();
    if (!state) return;
    auto probe = state->adb_probe.lock();
    if (result) {
        if (probe->last_error)
            logger::info(kScope,
                         fmt::format("连接标识探测已恢复（此前失败原因：{}）", *probe->last_error));
        probe->last_error.reset();
        probe->ready = result->ready;
        probe->pending = result->pending;
    } else {
        if (!probe->last_error || *probe->last_error != result.error())
            logger::warn(kScope, fmt::format("连接标识探测失败：{}（沿用上一次成功的结果）",
                                             result.error()));
        probe->last_error = result.error();
    }
}

AdbProbe probe_snapshot(app::AppState& state) {
    return state.adb_probe.copy();
}

void refresh_probe(const app::AppHandle& handle) {
    store_probe(handle, query_devices_now());
}

std::map<std::string, std::string> merge_statuses(const std::vector<config::Device>& devices,
                                                  const std::optional<std::set<std::string>>& ready,
                                                  const std::set<std::string>& active_ids) {
    std::map<std::string, std::string> out;
    for (const auto& d : devices) {
        std::string status = kStatusOffline;
        if (active_ids.contains(d.id)) {
            status = kStatusConnected;
        } else if (ready) {
            auto cid = d.connection_id();
            if (!cid.empty() && ready->contains(cid)) status = kStatusIdle;
        }
        out[d.id] = std::move(status);
    }
    return out;
}

std::optional<std::string> status_of_device(const app::AppHandle& handle,
                                            const std::string& device_id) {
    auto held = handle.state();
    if (!held) return std::nullopt;
    app::AppState& state = *held;
    auto devices = state.config.lock()->devices;
    bool known = false;
    for (const auto& d : devices) known = known || d.id == device_id;
    if (!known) return std::nullopt;
    auto probe = probe_snapshot(state);
    auto active = handle.upcalls()->active_ids(state);
    auto merged = merge_statuses(devices, probe.ready, active);
    return merged.at(device_id);
}

std::expected<std::set<std::string>, std::string> live_devices(const app::AppHandle& handle) {
    auto first = query_devices_now();
    if (first) return std::move(first->ready);
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return std::unexpected(dir.error());
    if (auto started = ensure_server_running(*dir); !started)
        return std::unexpected(started.error());
    auto second = query_devices_now();
    if (second) return std::move(second->ready);
    return std::unexpected(
        fmt::format("{}；拉起服务端后仍失败：{}", first.error(), second.error()));
}

std::pair<DeviceStatusPayload, bool> build_payload_with_change(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return {DeviceStatusPayload{}, false};
    auto last = state->last_status.lock();
    DeviceStatusPayload p;
    {
        auto cfg = state->config.lock();
        p.devices = cfg->devices;
        p.deviceList = cfg->deviceList;
    }
    auto probe = probe_snapshot(*state);
    auto active = handle.upcalls()->active_ids(*state);
    p.statuses = merge_statuses(p.devices, probe.ready, active);
    if (probe.last_error)
        p.error =
            ui_message::UserError::make("device.statusProbeFailed").with_detail(*probe.last_error);
    p.probed = probe.ready.has_value();
    p.stale = p.error.has_value() && p.probed;

    bool changed = true;
    if (!last->payload) {
        p.statusSequence = 1;
    } else if (last->payload->same_content(p)) {
        p.statusSequence = last->payload->statusSequence;
        changed = false;
    } else {
        auto held = last->payload->statusSequence;
        p.statusSequence = held == std::numeric_limits<std::uint64_t>::max() ? held : held + 1;
    }
    last->payload = p;
    return {std::move(p), changed};
}

DeviceStatusPayload build_payload(const app::AppHandle& handle) {
    return build_payload_with_change(handle).first;
}

void publish_status(const app::AppHandle& handle) {
    auto [payload, changed] = build_payload_with_change(handle);
    if (!changed) return;
    (void)handle.shell().emit_all("device-status", to_json(payload));
}

app::CommandResult cmd_get_device_status(const app::AppHandle& h) {
    return to_json(build_payload(h));
}

}  // namespace device
