#pragma once
// The outside calls the wireless and saved-device commands make (adb runner and client, device
// status, the scrcpy folder check), gathered behind one seam. Production uses
// `default_ops()`, which forwards to the owning modules; tests install scripted ones with
// `set_ops` to drive every branch without a device.
#include "context/handle.hpp"
#include "device/wireless/mdns.hpp"
#include "foundation/ui_message.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wireless {

struct Ops {
    // One "host:mdns:services" query against the adb server.
    std::function<MdnsResult(const app::AppHandle&)> mdns_query;
    // A short adb command with a time-out in whole seconds: its standard output or an error text.
    std::function<std::expected<std::string, std::string>(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          std::uint32_t timeout_s)>
        run_captured;
    // "adb connect <target>" from the scrcpy folder, 5 s time-out.
    std::function<std::expected<std::string, std::string>(const std::filesystem::path& dir,
                                                          const std::string& target)>
        connect_link;
    std::function<void(const app::AppHandle&)> refresh_probe;
    std::function<void(const app::AppHandle&)> publish_status;
    // Connection ids adb lists in state "device" right now.
    std::function<std::expected<std::set<std::string>, std::string>(const app::AppHandle&)>
        live_devices;
    // The scrcpy folder when it holds both "scrcpy" and "adb".
    std::function<std::expected<std::filesystem::path, ui_message::UserError>(
        const app::AppHandle&)>
        environment_dir;
};

// The calls into the owning modules.
Ops default_ops();
// The ops in force; hold the pointer for the length of one command.
std::shared_ptr<const Ops> ops();
// For tests: replaces the ops in force; `reset_ops` goes back to the defaults.
void set_ops(Ops o);
void reset_ops();

}  // namespace wireless
