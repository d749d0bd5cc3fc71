// One "host:mdns:services" query over a connection of its own to the adb server.
#include "device/adb_client.hpp"
#include "device/wireless/mdns.hpp"
#include "device/wireless/timing.hpp"

#include <fmt/format.h>

namespace wireless {

MdnsResult mdns_query(const app::AppHandle& h) {
    auto stream = device::connect_server(h);
    if (!stream) return std::unexpected(stream.error());
    if (auto r = stream->set_read_timeout(timing().mdns_read_timeout); !r) {
        return std::unexpected(fmt::format("设置读超时失败：{}", r.error()));
    }
    if (auto r = stream->write_all(device::encode_frame("host:mdns:services")); !r) {
        return std::unexpected(fmt::format("向 adb 服务端发送请求失败：{}", r.error()));
    }
    if (auto r = device::read_status(*stream); !r) return std::unexpected(r.error());
    auto frame = device::read_one_frame(*stream);
    if (!frame) return std::unexpected(frame.error());
    return parse_mdns_services(*frame);
}

}  // namespace wireless
