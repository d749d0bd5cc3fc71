#pragma once
// Saved devices as the tests write them.
#include "foundation/config_records.hpp"

#include <cstdint>
#include <string>

namespace tests {

inline config::Device usb_device(std::string id, std::string alias, std::string serial) {
    config::Device d;
    d.id = std::move(id);
    d.alias = std::move(alias);
    d.kind = "usb";
    d.serial = std::move(serial);
    return d;
}

inline config::Device wifi_device(std::string id, std::string alias, std::string ip,
                                  std::uint16_t port) {
    config::Device d;
    d.id = std::move(id);
    d.alias = std::move(alias);
    d.kind = "wifi";
    d.ip = std::move(ip);
    d.port = port;
    return d;
}

}  // namespace tests
