#include "foundation/config_records.hpp"

#include "foundation/text.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

namespace config {

namespace {

// Any character of general category Cc: U+0000..U+001F, U+007F..U+009F.
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return true;
        }
    }
    return false;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

bool is_known_button(std::string_view id) {
    return std::find(CONTROLLER_BUTTONS.begin(), CONTROLLER_BUTTONS.end(), id) !=
           CONTROLLER_BUTTONS.end();
}

std::atomic<std::uint64_t> new_device_seq{0};

}  // namespace

std::string default_sort_mode() {
    return "manual";
}
std::string default_asc() {
    return "asc";
}
std::string default_desc() {
    return "desc";
}
std::string default_theme() {
    return "system";
}
std::string default_accent() {
    return "#6366f1";
}
std::string default_ui_scale() {
    return "100";
}
std::string default_device_list_density() {
    return "detailed";
}
std::string default_update_frequency() {
    return "launch";
}
std::string default_retention() {
    return "7d";
}
std::string default_tray_icon() {
    return "color";
}
std::string default_lock_after() {
    return "never";
}
std::string default_controller_dock() {
    return "left";
}
std::vector<std::string> default_controller_enabled() {
    return std::vector<std::string>(CONTROLLER_BUTTONS.begin(), CONTROLLER_BUTTONS.begin() + 8);
}
std::vector<std::string> default_controller_disabled() {
    return {"recents"};
}
std::vector<std::string> default_proxies() {
    const char* setting = std::getenv(kDefaultProxiesVar);
    if (!setting) return {"https://ghfast.top", "https://gh-proxy.com"};
    // A valid address holds no white space, so white space separates the entries.
    std::vector<std::string> proxies;
    std::string_view rest = text::trim(setting);
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
        proxies.emplace_back(rest.substr(0, end));
        rest = text::trim(rest.substr(end));
    }
    return proxies;
}

std::optional<std::string> normalize_font(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string t = text::trimmed(*value);
    if (t.empty() || has_control(t)) return std::nullopt;
    return t;
}

std::optional<std::string> normalize_access_secret(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string t = text::trimmed(*value);
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (t.empty() || has_control(t)) return std::nullopt;
    return t;
}

std::string Device::connection_id() const {
    if (kind == "wifi") {
        // An IPv6 address is bracketed, as adb lists and targets it ("[fe80::1]:5555"); without
        // the brackets such a device would never match adb's list.
        const std::string host = text::trimmed(ip);
        if (host.find(':') != std::string::npos && !host.starts_with('['))
            return fmt::format("[{}]:{}", host, port);
        return fmt::format("{}:{}", host, port);
    }
    return text::trimmed(serial);
}

std::optional<std::uint32_t> Logging::retention_days(std::string_view retention) {
    if (retention == "30d") return 30;
    if (retention == "forever") return std::nullopt;
    return 7;
}

void DeviceList::normalize(const std::vector<Device>& devices) {
    if (!one_of(sortMode, {"manual", "status", "name", "lastConnected"}))
        sortMode = default_sort_mode();
    if (!one_of(directions.status, {"asc", "desc"})) directions.status = default_asc();
    if (!one_of(directions.name, {"asc", "desc"})) directions.name = default_asc();
    if (!one_of(directions.lastConnected, {"asc", "desc"}))
        directions.lastConnected = default_desc();

    std::unordered_set<std::string_view> saved;
    for (const auto& d : devices) saved.insert(d.id);
    std::unordered_set<std::string> seen;
    std::vector<std::string> order;
    order.reserve(manualOrder.size() + devices.size());
    for (auto& id : manualOrder) {
        if (saved.contains(id) && seen.insert(id).second) order.push_back(std::move(id));
    }
    for (const auto& d : devices) {
        if (seen.insert(d.id).second) order.push_back(d.id);
    }
    manualOrder = std::move(order);
}

void TrayPrefs::normalize() {
    if (!one_of(iconStyle, {"color", "white", "black"})) iconStyle = default_tray_icon();
}

void Access::normalize() {
    if (!one_of(lockAfter, {"never", "restart", "tray", "1m", "5m", "15m", "30m", "1h", "4h"}))
        lockAfter = default_lock_after();
    passwordHash = normalize_access_secret(passwordHash);
    salt = normalize_access_secret(salt);
    if (!passwordHash || !salt) {
        passwordHash.reset();
        salt.reset();
    }
}

void ControllerPrefs::normalize() {
    if (!one_of(dock, {"left", "right", "bottom"})) dock = default_controller_dock();
    std::set<std::string> seen;
    std::vector<std::string> en;
    for (auto& id : enabled) {
        if (is_known_button(id) && seen.insert(id).second) en.push_back(std::move(id));
    }
    if (en.empty()) {
        en = default_controller_enabled();
        seen = std::set<std::string>(en.begin(), en.end());
    }
    std::vector<std::string> dis;
    for (auto& id : disabled) {
        if (is_known_button(id) && seen.insert(id).second) dis.push_back(std::move(id));
    }
    for (auto b : CONTROLLER_BUTTONS) {
        if (seen.insert(std::string(b)).second) dis.emplace_back(b);
    }
    enabled = std::move(en);
    disabled = std::move(dis);
}

AppConfig AppConfig::fresh() {
    AppConfig cfg;
    cfg.normalize();
    return cfg;
}

void AppConfig::normalize() {
    if (schemaVersion == 0) schemaVersion = 1;
    if (!one_of(ui.language, {"system", "zh", "en"})) ui.language = default_theme();
    if (!one_of(ui.theme, {"system", "dark", "light"})) ui.theme = default_theme();
    {
        std::string a = text::trimmed(ui.accent);
        bool ok =
            a.size() == 7 && a[0] == '#' && std::all_of(a.begin() + 1, a.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            });
        if (ok) {
            for (char& c : a) {
                if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            }
            ui.accent = std::move(a);
        } else {
            ui.accent = default_accent();
        }
    }
    if (!one_of(ui.uiScale, {"100", "115", "130", "150"})) ui.uiScale = default_ui_scale();
    if (!one_of(ui.deviceListDensity, {"detailed", "compact"}))
        ui.deviceListDensity = default_device_list_density();
    ui.uiFont = normalize_font(ui.uiFont);
    ui.codeFont = normalize_font(ui.codeFont);
    if (!one_of(update.frequency, {"launch", "daily", "weekly", "monthly"}))
        update.frequency = default_update_frequency();
    tray.normalize();
    access.normalize();
    controller.normalize();
    deviceList.normalize(devices);
    normalize_app_params();
}

void AppConfig::normalize_app_params() {
    for (auto it = appParams.begin(); it != appParams.end();) {
        if (!it->second.values.is_object()) it->second.values = JsonValue::object();
        bool drop =
            text::trimmed(it->first).empty() || (!it->second.enabled && it->second.values.empty());
        it = drop ? appParams.erase(it) : std::next(it);
    }
}

std::expected<std::string, std::string> AppConfig::upsert_device(Device device) {
    device.id = text::trimmed(device.id);
    device.alias = text::trimmed(device.alias);
    device.serial = text::trimmed(device.serial);
    device.ip = text::trimmed(device.ip);
    if (device.kind == "wifi" && device.port == 0) device.port = 5555;
    if (device.kind == "wifi") {
        if (device.ip.empty()) return std::unexpected(std::string("无线设备需要填写 IP 地址"));
    } else if (device.kind != "usb") {
        return std::unexpected(fmt::format("设备类型不合法：{}", device.kind));
    }
    const std::string cid = device.connection_id();
    if (!cid.empty()) {
        for (const auto& d : devices) {
            if (d.id != device.id && d.connection_id() == cid)
                return std::unexpected(fmt::format("连接标识 {} 已被其他设备使用", cid));
        }
    }
    auto add_to_order = [this](const std::string& id) {
        auto& order = deviceList.manualOrder;
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    };
    if (!device.id.empty()) {
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const Device& d) { return d.id == device.id; });
        if (it == devices.end()) return std::unexpected(std::string("设备不存在"));
        *it = device;
        add_to_order(device.id);
        return device.id;
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::uint64_t seq = new_device_seq.fetch_add(1);
    device.id = fmt::format("dev-{}-{}", ms < 0 ? 0 : ms, seq);
    std::string id = device.id;
    devices.push_back(std::move(device));
    deviceList.manualOrder.push_back(id);
    return id;
}

bool AppConfig::remove_device(const std::string& id) {
    const auto before = devices.size();
    std::erase_if(devices, [&](const Device& d) { return d.id == id; });
    overrides.erase(id);
    std::erase(deviceList.manualOrder, id);
    return devices.size() < before;
}

bool AppConfig::device_domain_eq(const AppConfig& a, const AppConfig& b) {
    return a.devices == b.devices && a.deviceList.sortMode == b.deviceList.sortMode &&
           a.deviceList.directions == b.deviceList.directions &&
           a.deviceList.manualOrder == b.deviceList.manualOrder;
}

}  // namespace config
