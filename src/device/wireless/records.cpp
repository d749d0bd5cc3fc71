#include "device/wireless/records.hpp"

#include "device/wireless/text.hpp"
#include "foundation/text.hpp"

#include <fmt/format.h>

#include <limits>

namespace wireless {

using ojson = nlohmann::ordered_json;

ojson to_json(const DiscoveredDevice& d) {
    ojson o;
    o["ip"] = d.ip;
    o["port"] = d.port;
    o["connectionId"] = d.connectionId;
    o["registered"] = d.registered;
    o["source"] = d.source;
    return o;
}

ojson to_json(const PairingTarget& t) {
    ojson o;
    o["ip"] = t.ip;
    o["port"] = t.port;
    o["connectionId"] = t.connectionId;
    return o;
}

ojson to_json(const WirelessJoin& j) {
    ojson o;
    o["deviceId"] = j.deviceId;
    o["alias"] = j.alias;
    o["connectionId"] = j.connectionId;
    return o;
}

ojson to_json(const std::vector<DiscoveredDevice>& list) {
    ojson a = ojson::array();
    for (const auto& d : list) a.push_back(to_json(d));
    return a;
}

namespace {

using ::text::invalid_type;

std::expected<std::string, std::string> read_text(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto t = read_text(v);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(*t);
}

std::expected<std::uint16_t, std::string> read_u16(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint16_t>::max()) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", n));
        }
        return static_cast<std::uint16_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint16_t>::max()) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", n));
        }
        return static_cast<std::uint16_t>(n);
    }
    return std::unexpected(invalid_type(v, "u16"));
}

// Reads a three-field record given as an object or an array. `fields` names the keys in order;
// the third is optional. `read` fills the record from the three (possibly missing) values.
template <class Rec, class ReadFn>
std::expected<Rec, std::string> read_record(const nlohmann::json& v, std::string_view name,
                                            const char* const (&fields)[3], ReadFn read) {
    const nlohmann::json* vals[3] = {nullptr, nullptr, nullptr};
    if (v.is_object()) {
        for (int i = 0; i < 3; ++i) {
            auto it = v.find(fields[i]);
            if (it != v.end()) vals[i] = &*it;
        }
    } else if (v.is_array()) {
        if (v.size() > 3) {
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        }
        for (std::size_t i = 0; i < v.size(); ++i) vals[i] = &v[i];
        if (v.size() < 2) {
            return std::unexpected(
                fmt::format("invalid length {}, expected {} with 3 elements", v.size(), name));
        }
    } else {
        return std::unexpected(invalid_type(v, name));
    }
    for (int i = 0; i < 2; ++i) {
        if (!vals[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i]));
    }
    return read(*vals[0], *vals[1], vals[2]);
}

}  // namespace

std::expected<PairRequest, std::string> read_pair_request(const nlohmann::json& v) {
    static const char* const fields[3] = {"address", "code", "alias"};
    return read_record<PairRequest>(
        v, "struct PairRequest", fields,
        [](const nlohmann::json& a, const nlohmann::json& c,
           const nlohmann::json* al) -> std::expected<PairRequest, std::string> {
            PairRequest r;
            auto address = read_text(a);
            if (!address) return std::unexpected(address.error());
            auto code = read_text(c);
            if (!code) return std::unexpected(code.error());
            r.address = *address;
            r.code = *code;
            if (al) {
                auto alias = read_opt_text(*al);
                if (!alias) return std::unexpected(alias.error());
                r.alias = *alias;
            }
            return r;
        });
}

std::expected<JoinRequest, std::string> read_join_request(const nlohmann::json& v) {
    static const char* const fields[3] = {"ip", "port", "alias"};
    return read_record<JoinRequest>(
        v, "struct JoinRequest", fields,
        [](const nlohmann::json& i, const nlohmann::json& p,
           const nlohmann::json* al) -> std::expected<JoinRequest, std::string> {
            JoinRequest r;
            auto ip = read_text(i);
            if (!ip) return std::unexpected(ip.error());
            auto port = read_u16(p);
            if (!port) return std::unexpected(port.error());
            r.ip = *ip;
            r.port = *port;
            if (al) {
                auto alias = read_opt_text(*al);
                if (!alias) return std::unexpected(alias.error());
                r.alias = *alias;
            }
            return r;
        });
}

std::vector<DiscoveredDevice> to_discovered(const std::vector<config::Device>& saved,
                                            const std::vector<MdnsService>& services,
                                            std::string_view source) {
    std::vector<DiscoveredDevice> out;
    for (const auto& s : dedupe_by_address(services)) {
        DiscoveredDevice d;
        d.ip = s.ip;
        d.port = s.port;
        d.connectionId = fmt::format("{}:{}", s.ip, s.port);
        d.source = std::string(source);
        for (const auto& dev : saved) {
            if (dev.kind == "wifi" && ::text::trim(dev.ip) == s.ip) {
                d.registered = true;
                break;
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<DiscoveredDevice> to_discovered(const app::AppHandle& h,
                                            const std::vector<MdnsService>& services,
                                            std::string_view source) {
    std::vector<config::Device> saved;
    if (auto st = h.state())
        saved = st->config.with([](config::AppConfig& c) { return c.devices; });
    return to_discovered(saved, services, source);
}

}  // namespace wireless
