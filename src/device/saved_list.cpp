#include "device/saved_list.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"

#include "context/args.hpp"
#include "context/config_update.hpp"
#include "context/run_blocking.hpp"
#include "device/commands.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/text.hpp"
#include "foundation/config_file.hpp"
#include "foundation/config_json.hpp"

#include <fmt/format.h>

#include <set>

namespace device {

namespace {

constexpr std::string_view kScope = "device";

UserError err(std::string_view code) {
    return UserError::make(code);
}
UserError err(std::string_view code, std::string detail) {
    return UserError::make(code).with_detail(std::move(detail));
}

app::CommandResult fail(const UserError& e) {
    return std::unexpected(e);
}

// The reply of the four commands that answer with the whole configuration: the form get_config
// sends.
app::CommandResult config_reply(const config::AppConfig& cfg) {
    return config::to_json(cfg);
}

app::CommandResult snapshot_reply(const config::AppConfig& cfg) {
    return snapshot_of(cfg);
}

bool is_sort_mode(const std::string& m) {
    return m == "manual" || m == "status" || m == "name" || m == "lastConnected";
}

const config::Device* find_by_id(const std::vector<config::Device>& devices,
                                 const std::string& id) {
    for (const auto& d : devices) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

}  // namespace

std::uint64_t next_revision(std::uint64_t revision) {
    return config::next_revision(revision);
}

std::expected<config::AppConfig, UserError> mutate_and_persist(const app::AppHandle& h,
                                                               const ConfigChange& change) {
    return config::mutate_and_persist(h, change);
}

std::expected<config::AppConfig, UserError> mutate_and_persist_async(const app::AppHandle& h,
                                                                     ConfigChange change) {
    return config::mutate_and_persist_async(h, std::move(change));
}

std::expected<void, UserError> apply_wifi_port(std::vector<config::Device>& devices,
                                               const std::string& id, std::uint32_t port) {
    if (port == 0 || port > 65535)
        return std::unexpected(err("device.invalid", "无线设备的端口不合法"));
    config::Device* dev = nullptr;
    for (auto& d : devices) {
        if (d.id == id) {
            dev = &d;
            break;
        }
    }
    if (!dev) return std::unexpected(err("device.notFound"));
    if (dev->kind != "wifi") return std::unexpected(err("wireless.notWireless"));
    // The connection id the device would have, formed by the same rule as every saved device's
    // (trimmed address, IPv6 form included), so a clash is found whatever the address looks like.
    config::Device moved = *dev;
    moved.port = static_cast<std::uint16_t>(port);
    const std::string cid = moved.connection_id();
    for (const auto& other : devices) {
        if (other.id != id && other.connection_id() == cid) {
            return std::unexpected(
                err("device.invalid", fmt::format("连接标识 {} 已被其他设备使用", cid)));
        }
    }
    dev->port = static_cast<std::uint16_t>(port);
    return {};
}

void log_device(std::string_view action, const config::Device& d) {
    logger::info(kScope, fmt::format("{}设备「{}」（连接标识 {}，id {}）", action, d.alias,
                                     d.connection_id(), d.id));
}

nlohmann::ordered_json snapshot_of(const config::AppConfig& cfg) {
    nlohmann::ordered_json out;
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const auto& d : cfg.devices) devices.push_back(config::to_json(d));
    out["devices"] = std::move(devices);
    // The DeviceList in its written form, as the whole configuration writes it.
    config::AppConfig only_list;
    only_list.deviceList = cfg.deviceList;
    out["deviceList"] = config::to_json(only_list)["deviceList"];
    return out;
}

std::expected<void, UserError> set_sort_mode(config::AppConfig& cfg, const std::string& mode) {
    if (!is_sort_mode(mode)) {
        return std::unexpected(err("device.invalid", fmt::format("排序方式不合法：{}", mode)));
    }
    cfg.deviceList.sortMode = mode;
    return {};
}

std::expected<void, UserError> set_sort_direction(config::AppConfig& cfg, const std::string& mode,
                                                  const std::string& direction) {
    if (direction != "asc" && direction != "desc") {
        return std::unexpected(err("device.invalid", fmt::format("排序方向不合法：{}", direction)));
    }
    auto& dirs = cfg.deviceList.directions;
    if (mode == "status") {
        dirs.status = direction;
    } else if (mode == "name") {
        dirs.name = direction;
    } else if (mode == "lastConnected") {
        dirs.lastConnected = direction;
    } else {
        return std::unexpected(err("device.invalid", "手动排序没有升降序"));
    }
    return {};
}

std::expected<void, UserError> reorder(config::AppConfig& cfg,
                                       const std::vector<std::string>& ordered_ids) {
    auto stale = [] { return std::unexpected(err("device.invalid", "设备列表已变化，请重试")); };
    if (ordered_ids.size() != cfg.devices.size()) return stale();
    std::set<std::string> seen;
    for (const auto& id : ordered_ids) {
        if (!seen.insert(id).second) return stale();
        if (!find_by_id(cfg.devices, id)) return stale();
    }
    cfg.deviceList.manualOrder = ordered_ids;
    cfg.deviceList.sortMode = "manual";
    return {};
}

// --- commands ---

app::CommandResult cmd_add_device(const app::AppHandle& h, const nlohmann::json& device_arg) {
    auto device = config::read_device_value(device_arg);
    if (!device) {
        return std::unexpected(app::args::invalid_args("device", "add_device", device.error()));
    }
    auto saved = mutate_and_persist_async(
        h, [record = std::move(*device)](config::AppConfig& cfg) -> std::expected<void, UserError> {
            auto id = cfg.upsert_device(record);
            if (!id) return std::unexpected(err("device.invalid", id.error()));
            if (const auto* d = find_by_id(cfg.devices, *id)) log_device("新增", *d);
            return {};
        });
    if (!saved) return fail(saved.error());
    wireless::ops()->publish_status(h);
    return config_reply(*saved);
}

app::CommandResult cmd_rename_device(const app::AppHandle& h, const std::string& id,
                                     const std::string& alias) {
    std::string trimmed = ::text::trimmed(alias);
    // Checked before the gate: a refused rename never waits for other writers.
    if (trimmed.empty()) return fail(err("device.invalid", "设备名称不能为空"));
    auto saved = mutate_and_persist_async(
        h, [id, trimmed](config::AppConfig& cfg) -> std::expected<void, UserError> {
            for (auto& d : cfg.devices) {
                if (d.id == id) {
                    d.alias = trimmed;
                    log_device("修改", d);
                    return {};
                }
            }
            return std::unexpected(err("device.notFound"));
        });
    if (!saved) return fail(saved.error());
    return config_reply(*saved);
}

app::CommandResult cmd_set_wifi_port(const app::AppHandle& h, const std::string& id,
                                     std::uint32_t port) {
    auto saved = mutate_and_persist_async(
        h, [id, port](config::AppConfig& cfg) -> std::expected<void, UserError> {
            if (auto applied = apply_wifi_port(cfg.devices, id, port); !applied) return applied;
            if (const auto* d = find_by_id(cfg.devices, id)) log_device("修改端口", *d);
            return {};
        });
    if (!saved) return fail(saved.error());
    // Its outcome, a failed blocking task included, does not change the reply.
    (void)download::run_blocking([h]() -> std::expected<void, std::string> {
        auto o = wireless::ops();
        o->refresh_probe(h);
        o->publish_status(h);
        return {};
    });
    return config_reply(*saved);
}

app::CommandResult cmd_delete_device(const app::AppHandle& h, const std::string& id) {
    auto o = wireless::ops();
    // Sessions first, before the gate.
    auto sessions = download::run_blocking([h, id, o]() -> std::expected<void, UserError> {
        auto stopped = h.upcalls()->stop_sessions_of_device(h, id);
        if (!stopped) return std::unexpected(err("session.stopFailed", stopped.error()));
        std::size_t removed = 0;
        if (auto state = h.state()) {
            auto sessions = state->sessions.lock();
            for (auto it = sessions->begin(); it != sessions->end();) {
                if (it->second.device_id == id) {
                    it = sessions->erase(it);
                    ++removed;
                } else {
                    ++it;
                }
            }
        }
        if (*stopped || removed > 0) {
            h.upcalls()->publish_sessions(h);
            o->publish_status(h);
        }
        return {};
    });
    if (!sessions) return fail(sessions.error());

    std::optional<config::Device> removed;
    auto saved = mutate_and_persist_async(
        h, [id, &removed](config::AppConfig& cfg) -> std::expected<void, UserError> {
            const auto* d = find_by_id(cfg.devices, id);
            std::optional<config::Device> before;
            if (d) before = *d;
            if (!cfg.remove_device(id)) return std::unexpected(err("device.notFound"));
            removed = std::move(before);
            return {};
        });
    if (!saved) {
        // The line tells what happened to the file: a delete that could not be saved did not
        // happen.
        if (removed && saved.error().code == "config.saveFailed") {
            logger::warn(kScope, fmt::format("删除设备失败「{}」（连接标识 {}，id {}）：{}",
                                             removed->alias, removed->connection_id(), removed->id,
                                             saved.error().detail.value_or(std::string())));
        }
        return fail(saved.error());
    }
    if (removed) log_device("删除", *removed);
    o->publish_status(h);
    return config_reply(*saved);
}

app::CommandResult cmd_set_device_sort_mode(const app::AppHandle& h, const std::string& mode) {
    auto saved = mutate_and_persist_async(
        h, [mode](config::AppConfig& cfg) { return set_sort_mode(cfg, mode); });
    if (!saved) return fail(saved.error());
    return snapshot_reply(*saved);
}

app::CommandResult cmd_set_device_sort_direction(const app::AppHandle& h, const std::string& mode,
                                                 const std::string& direction) {
    auto saved = mutate_and_persist_async(h, [mode, direction](config::AppConfig& cfg) {
        return set_sort_direction(cfg, mode, direction);
    });
    if (!saved) return fail(saved.error());
    return snapshot_reply(*saved);
}

app::CommandResult cmd_reorder_devices(const app::AppHandle& h,
                                       const std::vector<std::string>& ordered_ids) {
    auto saved = mutate_and_persist_async(
        h, [ordered_ids](config::AppConfig& cfg) { return reorder(cfg, ordered_ids); });
    if (!saved) return fail(saved.error());
    return snapshot_reply(*saved);
}

}  // namespace device
