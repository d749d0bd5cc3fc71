#pragma once
// The saved device list: the seven commands that edit `AppConfig.devices` and
// `AppConfig.deviceList`, the device form of the configuration update pattern they share
// (also used, without the write gate, by joining a wireless device), and the helpers
// `apply_wifi_port`, `log_device` and `snapshot_of`.
#include "context/handle.hpp"
#include "foundation/config_records.hpp"
#include "foundation/ui_message.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

using ui_message::UserError;

// A change applied to a copy of the configuration; its error leaves everything as it was.
using ConfigChange = std::function<std::expected<void, UserError>(config::AppConfig&)>;

// The persist pattern: resolve the file path, lock `AppState.config`, copy, change the copy,
// raise `deviceList.revision` (saturating) when the device domain changed, write the file, and
// only then replace the in-memory configuration. Returns the new configuration, the change's
// own error, or "config.saveFailed" with the path or write error as detail. Blocking; takes no
// write gate.
std::expected<config::AppConfig, UserError> mutate_and_persist(const app::AppHandle& h,
                                                               const ConfigChange& change);

// `mutate_and_persist` on the blocking pool behind `config::with_config_write::GATE`, so the
// gated writers run one at a time in arrival order. A failed blocking task becomes
// "error.internal" with "后台任务执行失败：{}".
std::expected<config::AppConfig, UserError> mutate_and_persist_async(const app::AppHandle& h,
                                                                     ConfigChange change);

// The revision after a device-domain change: one more, staying at the maximum.
std::uint64_t next_revision(std::uint64_t revision);

// Sets the port of a saved wifi device, in this order of checks: the port is 1-65535
// ("device.invalid" / "无线设备的端口不合法"), a device has the id ("device.notFound"), it is
// of kind "wifi" ("wireless.notWireless"), no other device has the new connection id
// ("device.invalid" / "连接标识 {} 已被其他设备使用").
std::expected<void, UserError> apply_wifi_port(std::vector<config::Device>& devices,
                                               const std::string& id, std::uint32_t port);

// The INFO line "{}设备「{}」（连接标识 {}，id {}）" under the scope "device".
void log_device(std::string_view action, const config::Device& d);

// {"devices": [...], "deviceList": {...}}, each device with its connectionId.
nlohmann::ordered_json snapshot_of(const config::AppConfig& cfg);

// The checks of the ordering commands, as change steps on a configuration.
std::expected<void, UserError> set_sort_mode(config::AppConfig& cfg, const std::string& mode);
std::expected<void, UserError> set_sort_direction(config::AppConfig& cfg, const std::string& mode,
                                                  const std::string& direction);
std::expected<void, UserError> reorder(config::AppConfig& cfg,
                                       const std::vector<std::string>& ordered_ids);

}  // namespace device
