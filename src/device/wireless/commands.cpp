// The wireless IPC commands: scans, the port sweep, cancel, pairing and joining.
#include "device/commands.hpp"
#include "foundation/logger.hpp"

#include "context/args.hpp"
#include "context/run_blocking.hpp"
#include "device/wireless/cancel.hpp"
#include "device/wireless/mdns.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/pairing.hpp"
#include "device/wireless/records.hpp"
#include "device/wireless/sweep.hpp"
#include "device/wireless/timing.hpp"

#include <fmt/format.h>

namespace device {

namespace {

using ojson = nlohmann::ordered_json;
using ui_message::UserError;
constexpr std::string_view kScope = "device";

app::CommandResult fail(const UserError& e) {
    return std::unexpected(e);
}

app::CommandResult arg_error(const std::string& key, const std::string& command,
                             const std::string& why) {
    return std::unexpected(app::args::invalid_args(key, command, why));
}

wireless::MdnsQuery query_of(const app::AppHandle& h) {
    auto o = wireless::ops();
    return [o, h] { return o->mdns_query(h); };
}

}  // namespace

app::CommandResult cmd_scan_wireless(const app::AppHandle& h) {
    auto r = download::run_blocking([h]() -> std::expected<ojson, UserError> {
        auto o = wireless::ops();
        const auto window = wireless::timing().scan_window;
        logger::info(kScope,
                     fmt::format("开始扫描局域网无线设备（窗口 {} 秒）",
                                 std::chrono::duration_cast<std::chrono::seconds>(window).count()));
        wireless::CollectPlan plan;
        plan.window = window;
        plan.keep = {wireless::MdnsKind::Connect, wireless::MdnsKind::Legacy};
        auto collected = wireless::collect_services(query_of(h), plan);
        ojson reply;
        if (collected) {
            auto devices = wireless::to_discovered(h, *collected, "mdns");
            logger::info(kScope, fmt::format("扫描结束：发现 {} 台设备", devices.size()));
            reply["devices"] = wireless::to_json(devices);
            reply["mdnsError"] = nullptr;
        } else {
            logger::warn(kScope, fmt::format("多播发现不可用：{}", collected.error()));
            reply["devices"] = ojson::array();
            reply["mdnsError"] =
                UserError::make("wireless.mdnsFailed").with_detail(collected.error()).to_json();
        }
        return reply;
    });
    if (!r) return fail(r.error());
    return *r;
}

app::CommandResult cmd_scan_pairing_targets(const app::AppHandle& h) {
    auto r = download::run_blocking([h]() -> std::expected<ojson, UserError> {
        wireless::CollectPlan plan;
        plan.window = wireless::timing().pairing_window;
        plan.keep = {wireless::MdnsKind::Pairing};
        auto collected = wireless::collect_services(query_of(h), plan);
        if (!collected) {
            return std::unexpected(
                UserError::make("wireless.mdnsFailed").with_detail(collected.error()));
        }
        ojson out = ojson::array();
        for (const auto& s : *collected) {
            out.push_back(wireless::to_json(
                wireless::PairingTarget{s.ip, s.port, fmt::format("{}:{}", s.ip, s.port)}));
        }
        return out;
    });
    if (!r) return fail(r.error());
    return *r;
}

app::CommandResult cmd_cancel_wireless_scan(const app::AppHandle&) {
    wireless::SCAN_CANCELLED.exchange(true);
    return ojson(nullptr);
}

app::CommandResult cmd_scan_wireless_ports(const app::AppHandle& h) {
    auto r = download::run_blocking([h]() -> std::expected<ojson, UserError> {
        auto found = wireless::sweep_blocking(h);
        if (!found) return std::unexpected(found.error());
        return wireless::to_json(*found);
    });
    if (!r) return fail(r.error());
    return *r;
}

app::CommandResult cmd_pair_wireless(const app::AppHandle& h, const nlohmann::json& request) {
    auto req = wireless::read_pair_request(request);
    if (!req) return arg_error("request", "pair_wireless", req.error());
    auto r = download::run_blocking([h, req = *req]() -> std::expected<ojson, UserError> {
        auto joined = wireless::pair_blocking(h, req);
        if (!joined) return std::unexpected(joined.error());
        return wireless::to_json(*joined);
    });
    if (!r) return fail(r.error());
    return *r;
}

app::CommandResult cmd_join_wireless(const app::AppHandle& h, const nlohmann::json& request) {
    auto req = wireless::read_join_request(request);
    if (!req) return arg_error("request", "join_wireless", req.error());
    auto r = download::run_blocking([h, req = *req]() -> std::expected<ojson, UserError> {
        auto joined = wireless::join_request_blocking(h, req);
        if (!joined) return std::unexpected(joined.error());
        return wireless::to_json(*joined);
    });
    if (!r) return fail(r.error());
    return *r;
}

}  // namespace device
