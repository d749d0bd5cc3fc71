// The production ops: forwards to the adb client and runner, the device status and the scrcpy
// folder check.
#include "device/apps_env.hpp"
#include "device/runner.hpp"
#include "device/status.hpp"
#include "device/wireless/ops.hpp"

namespace wireless {

Ops default_ops() {
    Ops o;
    o.mdns_query = [](const app::AppHandle& h) { return mdns_query(h); };
    o.run_captured = [](const std::filesystem::path& program, const std::vector<std::string>& args,
                        std::uint32_t timeout_s) {
        return device::run_captured(program.string(), args, timeout_s);
    };
    o.connect_link = [](const std::filesystem::path& dir, const std::string& target) {
        return device::connect_link(dir, target);
    };
    o.refresh_probe = [](const app::AppHandle& h) { device::refresh_probe(h); };
    o.publish_status = [](const app::AppHandle& h) { device::publish_status(h); };
    o.live_devices = [](const app::AppHandle& h) { return device::live_devices(h); };
    o.environment_dir = [](const app::AppHandle& h) { return apps::environment_dir(h); };
    return o;
}

}  // namespace wireless
