#pragma once
// The records the wireless commands exchange with the front end, with their JSON forms (key
// order is part of the format), the readers of the two request records, and the merge of found
// services into `DiscoveredDevice` results.
#include "device/wireless/mdns.hpp"
#include "foundation/config_records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wireless {

struct DiscoveredDevice {
    std::string ip;
    std::uint16_t port = 0;
    std::string connectionId;
    bool registered = false;
    std::string source;  // "mdns" or "sweep"

    bool operator==(const DiscoveredDevice&) const = default;
};

struct PairingTarget {
    std::string ip;
    std::uint16_t port = 0;
    std::string connectionId;
};

struct WirelessJoin {
    std::string deviceId;
    std::string alias;
    std::string connectionId;
};

struct PairRequest {
    std::string address;
    std::string code;
    std::optional<std::string> alias;
};

struct JoinRequest {
    std::string ip;
    std::uint16_t port = 0;
    std::optional<std::string> alias;
};

nlohmann::ordered_json to_json(const DiscoveredDevice& d);
nlohmann::ordered_json to_json(const PairingTarget& t);
nlohmann::ordered_json to_json(const WirelessJoin& j);
nlohmann::ordered_json to_json(const std::vector<DiscoveredDevice>& list);

// Readers of the "request" arguments: an object (unknown keys ignored) or an array of the three
// values in order (the alias may be left off). The error is the reader's reason text, for
// example "missing field `code`" or "invalid type: integer `5`, expected struct PairRequest".
std::expected<PairRequest, std::string> read_pair_request(const nlohmann::json& v);
std::expected<JoinRequest, std::string> read_join_request(const nlohmann::json& v);

// Merges services into results keyed by (ip text, port), first entry winning, in key order.
// "registered" is true when a saved device of kind "wifi" has, trimmed, exactly the same ip text
// (the port is not compared; USB devices never count).
std::vector<DiscoveredDevice> to_discovered(const std::vector<config::Device>& saved,
                                            const std::vector<MdnsService>& services,
                                            std::string_view source);
// The same over the saved devices of the running application (copied under `AppState.config`).
std::vector<DiscoveredDevice> to_discovered(const app::AppHandle& h,
                                            const std::vector<MdnsService>& services,
                                            std::string_view source);

}  // namespace wireless
