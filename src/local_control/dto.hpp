#pragma once
// The success records of the local control interface, written with their keys in a fixed order
// and every key always present.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace local_control::dto {

struct ExternalDevice {
    std::string id;
    std::string alias;
    std::string kind;  // "usb" or "wifi"
    std::string connectionId;
    std::string status;

    bool operator==(const ExternalDevice&) const = default;
};

struct ExternalState {
    std::uint32_t protocolVersion = 1;
    std::uint64_t statusSequence = 0;
    bool probed = false;
    bool stale = false;
    std::optional<std::string> error;  // null when absent
    std::vector<ExternalDevice> devices;

    bool operator==(const ExternalState&) const = default;
};

struct ExternalActionResult {
    std::string deviceId;
    std::string status;
    bool changed = false;
    std::optional<std::string> warning;  // null when absent

    bool operator==(const ExternalActionResult&) const = default;
};

nlohmann::ordered_json to_json(const ExternalDevice& d);
nlohmann::ordered_json to_json(const ExternalState& s);
nlohmann::ordered_json to_json(const ExternalActionResult& r);

}  // namespace local_control::dto
