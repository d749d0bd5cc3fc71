#pragma once
// The device status records held in the application state: the last adb device-list probe and
// the last status payload built.
#include "foundation/config_records.hpp"
#include "foundation/ui_message.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace device {

// The last adb device-list probe (`AppState.adb_probe`). A failed probe changes only
// `last_error`; the sets of the last successful probe stay in use.
struct AdbProbe {
    std::optional<std::string> last_error;
    std::set<std::string> pending;
    // Absent until the first successful probe, then always present.
    std::optional<std::set<std::string>> ready;

    bool operator==(const AdbProbe&) const = default;
};

// The status of every saved device with the device list; the "device-status" payload.
struct DeviceStatusPayload {
    std::map<std::string, std::string> statuses;  // device id -> "connected" | "idle" | "offline"
    bool stale = false;
    bool probed = false;
    std::optional<ui_message::UserError> error;
    std::vector<config::Device> devices;
    config::DeviceList deviceList;
    std::uint64_t statusSequence = 0;

    // Equal in every member but statusSequence.
    bool same_content(const DeviceStatusPayload& o) const {
        return statuses == o.statuses && stale == o.stale && probed == o.probed &&
               error == o.error && devices == o.devices && deviceList == o.deviceList;
    }
};

// `AppState.last_status`: the last payload built, none before the first build.
struct LastStatus {
    std::optional<DeviceStatusPayload> payload;
};

}  // namespace device
