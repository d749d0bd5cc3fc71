#include "session/relink.hpp"

#include "device/wireless/timing.hpp"

#include "context/config_update.hpp"
#include "context/tool_folder.hpp"
#include "device/runner.hpp"
#include "device/saved_list.hpp"
#include "device/status.hpp"
#include "device/wireless/pairing.hpp"
#include "device/wireless/text.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"

#include <fmt/format.h>

namespace session {

namespace {

constexpr std::string_view kScope = "device";

void log_not_linked(const config::Device& device, const std::string& why) {
    logger::warn(kScope, fmt::format("无线链路建立失败（{}）：{}", device.alias, why));
}

// Stores the new port in the saved device; the error's detail (or its code) on failure.
std::expected<void, std::string> store_port(const app::AppHandle& handle,
                                            const config::Device& device, std::uint16_t port) {
    auto saved = config::mutate_and_persist(handle, [&](config::AppConfig& copy) {
        return device::apply_wifi_port(copy.devices, device.id, port);
    });
    if (!saved) return std::unexpected(saved.error().detail.value_or(saved.error().code));
    return {};
}

}  // namespace

LinkAttempt attempt_link(const app::AppHandle& handle, app::AppState& state,
                         const std::filesystem::path& scrcpy_dir, const config::Device& device,
                         const std::string& connection_id) {
    auto out = device::connect_link(scrcpy_dir, connection_id);
    if (!out) {
        log_not_linked(device, out.error());
        return LinkAttempt::failed(out.error());
    }

    // adb's connect exits 0 for "failed to connect" too: only its device list decides.
    device::refresh_probe(handle);
    device::publish_status(handle);
    const auto probe = device::probe_snapshot(state);
    const bool ready = probe.ready && probe.ready->contains(connection_id);

    std::string said = text::trimmed(*out);
    if (!ready) {
        std::string why = said.empty() ? std::string("设备仍不可达") : std::move(said);
        log_not_linked(device, why);
        return LinkAttempt::not_ready(std::move(why));
    }
    logger::info(kScope, fmt::format("无线链路已建立（{}）：{}", device.alias, said));
    return LinkAttempt::ready();
}

std::expected<std::string, std::string> ensure_wireless_link(const app::AppHandle& handle,
                                                             const config::Device& device) {
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return std::unexpected(dir.error());
    auto state = handle.state();
    if (!state) return std::unexpected(std::string("应用状态尚未就绪"));

    const std::string saved_id = device.connection_id();
    const LinkAttempt first = attempt_link(handle, *state, *dir, device, saved_id);
    if (first.is_ready()) return saved_id;
    if (first.kind == LinkAttempt::Kind::Failed) return std::unexpected(first.text);

    // Not ready: the phone may have restarted wireless debugging on a new port. mDNS announces
    // services by IPv4 address only, so any other host form has nothing to look for.
    const std::string ip = text::trimmed(device.ip);
    if (!wireless::text::parse_ipv4(ip)) return std::unexpected(first.text);
    auto found = wireless::resolve_port_within(handle, ip, device.port,
                                               wireless::timing().relink_port_window);
    if (!found || *found == device.port) return std::unexpected(first.text);

    const std::uint16_t port = *found;
    const std::string new_id = fmt::format("{}:{}", ip, port);
    logger::info(kScope, fmt::format("连接失败后自动解析端口（{}）：{} → {}", device.alias,
                                     device.port, port));
    const LinkAttempt second = attempt_link(handle, *state, *dir, device, new_id);
    if (!second.is_ready()) return std::unexpected(second.text);

    // The session runs on the new port whether or not it could be saved.
    if (auto stored = store_port(handle, device, port); stored) {
        device::publish_status(handle);
    } else {
        logger::warn(kScope,
                     fmt::format("自动解析的新端口写回失败（{}）：{}", device.id, stored.error()));
    }
    return new_id;
}

}  // namespace session
