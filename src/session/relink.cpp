#include "session/relink.hpp"

#include "context/tool_folder.hpp"
#include "device/runner.hpp"

namespace session {

std::expected<std::string, std::string> ensure_wireless_link(const app::AppHandle& handle,
                                                             const config::Device& device) {
    // The saved address only: finding a new port of the device is left to the wireless side.
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return std::unexpected(dir.error());
    return device::link_target(*dir, device.connection_id());
}

}  // namespace session
