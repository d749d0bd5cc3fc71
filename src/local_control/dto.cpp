#include "local_control/dto.hpp"

namespace local_control::dto {

namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ExternalDevice& d) {
    nlohmann::ordered_json j;
    j["id"] = d.id;
    j["alias"] = d.alias;
    j["kind"] = d.kind;
    j["connectionId"] = d.connectionId;
    j["status"] = d.status;
    return j;
}

nlohmann::ordered_json to_json(const ExternalState& s) {
    nlohmann::ordered_json j;
    j["protocolVersion"] = s.protocolVersion;
    j["statusSequence"] = s.statusSequence;
    j["probed"] = s.probed;
    j["stale"] = s.stale;
    j["error"] = text_or_null(s.error);
    auto devices = nlohmann::ordered_json::array();
    for (const auto& d : s.devices) devices.push_back(to_json(d));
    j["devices"] = std::move(devices);
    return j;
}

nlohmann::ordered_json to_json(const ExternalActionResult& r) {
    nlohmann::ordered_json j;
    j["deviceId"] = r.deviceId;
    j["status"] = r.status;
    j["changed"] = r.changed;
    j["warning"] = text_or_null(r.warning);
    return j;
}

}  // namespace local_control::dto
