#pragma once
// Bodies of the device-management commands, as the dispatcher calls them. The dispatcher has
// already read and type-checked the plain arguments; record arguments (`device`, `request`)
// arrive as JSON and are read here with the record's own reader.
//
// Implemented in: status (get_device_status), saved_list (the seven list commands),
// wireless/ (scan, sweep, pair, join), apps (list_device_apps, open_app).
#include "context/command_result.hpp"
#include "context/handle.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace device {

app::CommandResult cmd_get_device_status(const app::AppHandle& h);
app::CommandResult cmd_add_device(const app::AppHandle& h, const nlohmann::json& device);
app::CommandResult cmd_rename_device(const app::AppHandle& h, const std::string& id,
                                     const std::string& alias);
app::CommandResult cmd_set_wifi_port(const app::AppHandle& h, const std::string& id,
                                     std::uint32_t port);
app::CommandResult cmd_delete_device(const app::AppHandle& h, const std::string& id);
app::CommandResult cmd_set_device_sort_mode(const app::AppHandle& h, const std::string& mode);
app::CommandResult cmd_set_device_sort_direction(const app::AppHandle& h, const std::string& mode,
                                                 const std::string& direction);
app::CommandResult cmd_reorder_devices(const app::AppHandle& h,
                                       const std::vector<std::string>& ordered_ids);
app::CommandResult cmd_scan_wireless(const app::AppHandle& h);
app::CommandResult cmd_scan_wireless_ports(const app::AppHandle& h);
app::CommandResult cmd_scan_pairing_targets(const app::AppHandle& h);
app::CommandResult cmd_cancel_wireless_scan(const app::AppHandle& h);
app::CommandResult cmd_pair_wireless(const app::AppHandle& h, const nlohmann::json& request);
app::CommandResult cmd_join_wireless(const app::AppHandle& h, const nlohmann::json& request);
app::CommandResult cmd_list_device_apps(const app::AppHandle& h, const std::string& device_id);
app::CommandResult cmd_open_app(const app::AppHandle& h, const nlohmann::json& request);

}  // namespace device
