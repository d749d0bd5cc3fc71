#include "device/wireless/pairing.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"

#include "device/saved_list.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/text.hpp"
#include "device/wireless/timing.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wireless {

namespace {

constexpr std::string_view kScope = "device";
constexpr std::uint32_t kPairTimeoutS = 10;
constexpr std::uint32_t kModelTimeoutS = 10;

UserError err(std::string_view code) {
    return UserError::make(code);
}
UserError err(std::string_view code, std::string detail) {
    return UserError::make(code).with_detail(std::move(detail));
}

// The first saved wifi device whose trimmed address is exactly `ip`.
config::Device* find_wifi(std::vector<config::Device>& devices, std::string_view ip) {
    for (auto& d : devices) {
        if (d.kind == "wifi" && ::text::trim(d.ip) == ip) return &d;
    }
    return nullptr;
}

}  // namespace

std::optional<PairAddress> parse_pair_address(std::string_view address) {
    std::string_view t = ::text::trim(address);
    if (t.empty()) return std::nullopt;
    std::size_t colon = t.rfind(':');
    if (colon == std::string_view::npos) return PairAddress{std::string(t), 5555};
    std::string_view host = ::text::trim(t.substr(0, colon));
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    auto port = text::parse_decimal(::text::trim(t.substr(colon + 1)), 65535);
    if (!port || *port == 0 || host.empty()) return std::nullopt;
    return PairAddress{std::string(host), static_cast<std::uint16_t>(*port)};
}

std::string adb_host(std::string_view host) {
    // An address typed with its brackets already is not bracketed twice.
    bool bracketed = host.starts_with('[') && host.ends_with(']');
    if (!bracketed && host.find(':') != std::string_view::npos) return fmt::format("[{}]", host);
    return std::string(host);
}

std::string adb_target(std::string_view host, std::uint16_t port) {
    return fmt::format("{}:{}", adb_host(host), port);
}

std::optional<std::uint16_t> pick_connect_port(const std::vector<MdnsService>& services,
                                               std::string_view ip,
                                               std::optional<std::uint16_t> exclude) {
    std::optional<std::uint16_t> best;
    for (const auto& s : services) {
        if (s.ip != ip || s.kind == MdnsKind::Pairing) continue;
        if (exclude && s.port == *exclude) continue;
        if (!best || s.port < *best) best = s.port;
    }
    return best;
}

std::expected<std::uint16_t, std::string> resolve_port_with(const MdnsQuery& query,
                                                            std::string_view ip,
                                                            std::optional<std::uint16_t> exclude,
                                                            std::chrono::milliseconds window) {
    CollectPlan plan;
    plan.window = window;
    plan.keep = {MdnsKind::Pairing, MdnsKind::Connect, MdnsKind::Legacy};
    plan.early_stop = [&](const std::vector<MdnsService>& so_far) {
        return pick_connect_port(so_far, ip, exclude).has_value();
    };
    auto collected = collect_services(query, plan);
    if (!collected) return std::unexpected(collected.error());
    if (auto port = pick_connect_port(*collected, ip, exclude)) return *port;
    return std::unexpected(
        fmt::format("未能解析出 {} 的连接端口：设备可能已关闭无线调试，或网络收不到多播", ip));
}

std::expected<std::uint16_t, std::string> resolve_port_within(const app::AppHandle& h,
                                                              const std::string& ip,
                                                              std::optional<std::uint16_t> exclude,
                                                              std::chrono::milliseconds window) {
    auto o = ops();
    MdnsQuery query = [o, h] { return o->mdns_query(h); };
    return resolve_port_with(query, ip, exclude, window);
}

std::expected<WirelessJoin, UserError> join_blocking(const app::AppHandle& h,
                                                     const std::filesystem::path& scrcpy_dir,
                                                     const std::string& ip, std::uint16_t port,
                                                     const std::optional<std::string>& alias) {
    auto o = ops();
    const std::string target = adb_target(ip, port);

    auto connected = o->connect_link(scrcpy_dir, target);
    if (!connected) return std::unexpected(err("wireless.connectFailed", connected.error()));

    o->refresh_probe(h);
    o->publish_status(h);
    auto live = o->live_devices(h);
    // adb connect exits 0 for "failed to connect" too: only the ready list decides.
    if (!live || !live->contains(target)) {
        std::string out = ::text::trimmed(*connected);
        return std::unexpected(
            err("wireless.connectFailed", out.empty() ? std::string("设备仍不可达") : out));
    }

    // Asked before the configuration is locked, whether or not a new device needs a name.
    std::optional<std::string> model;
    auto model_out = o->run_captured(
        scrcpy_dir / "adb", {"-s", target, "shell", "getprop ro.product.model"}, kModelTimeoutS);
    if (model_out) {
        std::string m = ::text::trimmed(*model_out);
        if (!m.empty()) model = std::move(m);
    }
    std::string new_alias;
    if (alias && !::text::trim(*alias).empty()) {
        new_alias = ::text::trimmed(*alias);
    } else if (model) {
        new_alias = *model;
    } else {
        new_alias = ip;
    }

    bool was_saved = false;
    auto saved = device::mutate_and_persist(
        h, [&](config::AppConfig& cfg) -> std::expected<void, UserError> {
            if (config::Device* found = find_wifi(cfg.devices, ip)) {
                was_saved = true;
                // The same refusal as set_wifi_port: never two saved devices with one connection
                // id.
                std::string id = found->id;
                return device::apply_wifi_port(cfg.devices, id, port);
            }
            config::Device d;
            d.alias = new_alias;
            d.kind = "wifi";
            d.ip = ip;
            d.port = port;
            auto added = cfg.upsert_device(std::move(d));
            if (!added) return std::unexpected(err("device.invalid", added.error()));
            return {};
        });
    if (!saved) return std::unexpected(saved.error());

    config::Device* dev = find_wifi(saved->devices, ip);
    if (!dev) return std::unexpected(err("device.invalid"));

    // The address as adb names it, so an IPv6 line shows the connection id adb lists.
    const std::string host = adb_host(ip);
    if (was_saved) {
        logger::info(kScope,
                     fmt::format("无线设备端口已更新：「{}」→ {}:{}", dev->alias, host, port));
    } else {
        logger::info(kScope, fmt::format("无线设备已登记：「{}」（连接标识 {}:{}，id {}）",
                                         dev->alias, host, port, dev->id));
    }
    o->publish_status(h);
    return WirelessJoin{dev->id, dev->alias, target};
}

std::expected<WirelessJoin, UserError> pair_blocking(const app::AppHandle& h,
                                                     const PairRequest& request) {
    auto o = ops();
    auto dir = o->environment_dir(h);
    if (!dir) return std::unexpected(dir.error());

    auto address = parse_pair_address(request.address);
    if (!address) return std::unexpected(err("wireless.addressInvalid"));
    std::string code = ::text::trimmed(request.code);
    if (code.empty()) return std::unexpected(err("wireless.codeRequired"));

    const std::string target = adb_target(address->host, address->port);
    auto out = o->run_captured(*dir / "adb", {"pair", target, code}, kPairTimeoutS);
    if (!out) return std::unexpected(err("wireless.pairFailed", out.error()));
    std::string trimmed = ::text::trimmed(*out);
    if (text::ascii_lower(trimmed).find("successfully paired") == std::string::npos) {
        return std::unexpected(
            err("wireless.pairFailed",
                trimmed.empty() ? std::string("配对失败（adb 未给出原因）") : trimmed));
    }
    logger::info(kScope, fmt::format("无线配对成功：{}", target));

    MdnsQuery query = [o, h] { return o->mdns_query(h); };
    auto port = resolve_port_with(query, address->host, std::nullopt, timing().pair_resolve_window);
    if (!port) return std::unexpected(err("wireless.portUnresolved", port.error()));
    logger::info(kScope, fmt::format("配对设备的连接端口已解析：{}:{}", address->host, *port));

    return join_blocking(h, *dir, address->host, *port, request.alias);
}

std::expected<WirelessJoin, UserError> join_request_blocking(const app::AppHandle& h,
                                                             const JoinRequest& request) {
    auto dir = ops()->environment_dir(h);
    if (!dir) return std::unexpected(dir.error());
    return join_blocking(h, *dir, ::text::trimmed(request.ip), request.port, request.alias);
}

}  // namespace wireless
