#pragma once
// Device status tracking: the adb probe in `AppState.adb_probe`, each saved device's status word,
// the numbered "device-status" payload in `AppState.last_status`, and its publication.
//
// Lock order: `AppState.last_status` first and held for a whole build; inside it
// `AppState.config`, `AppState.adb_probe` and `AppState.sessions` one at a time. Callers hold
// none of these when they call in.
#include "context/handle.hpp"
#include "context/status_types.hpp"
#include "device/adb_client.hpp"

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace device {

inline constexpr const char* kStatusConnected = "connected";
inline constexpr const char* kStatusIdle = "idle";
inline constexpr const char* kStatusOffline = "offline";

// Records a probe result (a list, or an error text) and logs recovery / a new failure once.
void store_probe(const app::AppHandle& handle, const std::expected<ProbeList, std::string>& result);
AdbProbe probe_snapshot(app::AppState& state);
// A fresh "host:devices" into the probe; publishes nothing.
void refresh_probe(const app::AppHandle& handle);

std::map<std::string, std::string> merge_statuses(const std::vector<config::Device>& devices,
                                                  const std::optional<std::set<std::string>>& ready,
                                                  const std::set<std::string>& active_ids);
// The status word of one saved device; nullopt for an unknown id.
std::optional<std::string> status_of_device(const app::AppHandle& handle,
                                            const std::string& device_id);
// The serials adb lists as ready right now (starting the server once when needed).
std::expected<std::set<std::string>, std::string> live_devices(const app::AppHandle& handle);

// The current payload and whether it differs from the previous one (stored either way).
std::pair<DeviceStatusPayload, bool> build_payload_with_change(const app::AppHandle& handle);
DeviceStatusPayload build_payload(const app::AppHandle& handle);
// Builds the payload and sends "device-status" to every window when it changed.
void publish_status(const app::AppHandle& handle);

// The payload's JSON, keys in their fixed order.
nlohmann::ordered_json to_json(const DeviceStatusPayload& payload);

}  // namespace device
