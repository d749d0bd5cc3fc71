#pragma once
// The persisted configuration: every record of config.json with its factory values. All records
// are plain values; a writer copies the whole AppConfig, changes the copy and replaces the one
// in-memory copy only after the file write succeeded (see config_update.hpp).
//
// Field order in every struct is the written key order of the file and the element order of a
// record given as a JSON array. Do not reorder fields.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Any JSON value kept verbatim (parameter sections, migration markers). Object members keep the
// order in which they were read.
using JsonValue = nlohmann::ordered_json;

// The known controller buttons in canonical order.
inline constexpr std::array<std::string_view, 9> CONTROLLER_BUTTONS = {
    "home", "back", "menu", "screenshot", "volumeUp", "volumeDown", "mute", "power", "recents"};

// Per-key default values; each call returns a fresh value.
std::string default_sort_mode();
std::string default_asc();
std::string default_desc();
std::string default_theme();  // also the default of ui.language
std::string default_accent();
std::string default_ui_scale();
std::string default_device_list_density();
std::string default_update_frequency();
std::string default_retention();
std::string default_tray_icon();
std::string default_lock_after();
std::string default_controller_dock();
std::vector<std::string> default_controller_enabled();
std::vector<std::string> default_controller_disabled();
// The factory download proxies (channels.proxies of a fresh configuration): the addresses in the
// environment variable PANELWRIGHT_DEFAULT_PROXIES, separated by white space, when it is set (set
// and empty: none); otherwise "https://ghfast.top" and "https://gh-proxy.com".
inline constexpr const char* kDefaultProxiesVar = "PANELWRIGHT_DEFAULT_PROXIES";
std::vector<std::string> default_proxies();

// Trimmed, control-free font name, or nullopt.
std::optional<std::string> normalize_font(const std::optional<std::string>& value);
// Trimmed, ASCII-lower-cased, control-free secret, or nullopt.
std::optional<std::string> normalize_access_secret(const std::optional<std::string>& value);

struct Device {
    std::string id;
    std::string alias;
    std::string kind;  // "usb" or "wifi"
    std::string serial;
    std::string ip;
    std::uint16_t port = 0;
    std::optional<std::uint64_t> lastSessionStartedAt;

    // "{ip}:{port}" (ip trimmed) when kind is exactly "wifi", else the trimmed serial.
    std::string connection_id() const;

    bool operator==(const Device&) const = default;
};

struct SortDirections {
    std::string status = default_asc();
    std::string name = default_asc();
    std::string lastConnected = default_desc();

    bool operator==(const SortDirections&) const = default;
};

struct DeviceList {
    std::string sortMode = default_sort_mode();
    SortDirections directions;
    std::vector<std::string> manualOrder;
    std::uint64_t revision = 0;

    // Sort mode and directions into range; manual order against the saved devices.
    void normalize(const std::vector<Device>& devices);

    bool operator==(const DeviceList&) const = default;
};

struct OverrideEntry {
    bool enabled = false;
    JsonValue values;

    bool operator==(const OverrideEntry&) const = default;
};

struct AppParamEntry {
    bool enabled = false;
    JsonValue values = JsonValue::object();

    bool operator==(const AppParamEntry&) const = default;
};

struct Channels {
    std::vector<std::string> proxies = default_proxies();

    bool operator==(const Channels&) const = default;
};

struct Logging {
    std::string retention = default_retention();

    // "30d" -> 30, "forever" -> nullopt (keep everything), anything else -> 7.
    static std::optional<std::uint32_t> retention_days(std::string_view retention);
    std::optional<std::uint32_t> retention_days() const { return retention_days(retention); }

    bool operator==(const Logging&) const = default;
};

struct DevicePageControls {
    bool connectAll = true;
    bool disconnectAll = true;
    bool sort = true;
    bool displayMode = true;
    bool appList = true;
    bool params = true;
    bool controller = true;
    bool del = true;  // written as "delete"

    bool operator==(const DevicePageControls&) const = default;
};

struct Ui {
    std::string language = default_theme();
    std::string theme = default_theme();
    std::string accent = default_accent();
    std::string uiScale = default_ui_scale();
    std::string deviceListDensity = default_device_list_density();
    DevicePageControls devicePageControls;
    std::optional<std::string> uiFont;
    std::optional<std::string> codeFont;

    bool operator==(const Ui&) const = default;
};

struct Update {
    bool autoCheck = false;
    std::string frequency = default_update_frequency();
    std::optional<std::uint64_t> lastCheckedAt;

    bool operator==(const Update&) const = default;
};

struct TrayPrefs {
    std::string iconStyle = default_tray_icon();
    bool closeToTray = false;

    void normalize();

    bool operator==(const TrayPrefs&) const = default;
};

struct Access {
    std::optional<std::string> passwordHash;
    std::optional<std::string> salt;
    std::string lockAfter = default_lock_after();

    void normalize();

    bool operator==(const Access&) const = default;
};

struct ExternalControl {
    bool orvoEnabled = false;
    std::optional<std::uint16_t> lastPort;  // 1..65535; left out of the written object when unset

    bool operator==(const ExternalControl&) const = default;
};

struct ControllerPrefs {
    bool autoShow = false;
    std::string dock = default_controller_dock();
    std::vector<std::string> enabled = default_controller_enabled();
    std::vector<std::string> disabled = default_controller_disabled();

    void normalize();

    bool operator==(const ControllerPrefs&) const = default;
};

struct WindowGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const WindowGeometry&) const = default;
};

struct AppConfig {
    std::uint32_t schemaVersion = 1;
    std::optional<std::string> scrcpyDir;
    std::vector<Device> devices;
    DeviceList deviceList;
    JsonValue defaults;  // null in the factory configuration
    std::map<std::string, OverrideEntry> overrides;
    std::map<std::string, AppParamEntry> appParams;
    JsonValue migrations = JsonValue::object();
    Channels channels;
    Logging logging;
    Ui ui;
    Update update;
    TrayPrefs tray;
    Access access;
    ExternalControl externalControl;
    ControllerPrefs controller;
    std::optional<WindowGeometry> window;

    // The factory configuration.
    static AppConfig fresh();

    // The full normalisation pass run after every successful read.
    void normalize();
    // Drops app entries with a blank key or disabled and empty; non-object values become {}.
    void normalize_app_params();

    // Adds (empty id: new id, appended to the manual order) or replaces the device with the same
    // id after trimming and checking it. Returns the device's id or an error text.
    std::expected<std::string, std::string> upsert_device(Device device);
    // Removes the device, its overrides and its manual-order entries; true when a device went.
    bool remove_device(const std::string& id);
    // True when the saved devices and the device-list settings of both are equal.
    static bool device_domain_eq(const AppConfig& a, const AppConfig& b);

    bool operator==(const AppConfig&) const = default;
};

}  // namespace config
