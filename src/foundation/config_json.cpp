// The configuration schema: which keys every record has, which of them are required, which are
// read leniently, and the written form of the records. The JSON grammar and its failure texts
// are json_reader's; the bytes of the written text are json_writer's.
#include "foundation/config_json.hpp"

#include "foundation/text.hpp"

#include "foundation/json_reader.hpp"

#include <algorithm>

namespace config {

namespace {

using Reader = JsonReader;
using Field = JsonField;

// The text of the reader the format was defined with, which took the file as UTF-8 text first.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

Device read_device(Reader& r) {
    Device d;
    const Field fields[] = {
        {"id", true, [&](Reader& x) { d.id = x.read_string(); }},
        {"alias", true, [&](Reader& x) { d.alias = x.read_string(); }},
        {"kind", true, [&](Reader& x) { d.kind = x.read_string(); }},
        {"serial", true, [&](Reader& x) { d.serial = x.read_string(); }},
        {"ip", true, [&](Reader& x) { d.ip = x.read_string(); }},
        {"port", true, [&](Reader& x) { d.port = x.read_int<std::uint16_t>("u16"); }},
        {"lastSessionStartedAt", false,
         [&](Reader& x) { d.lastSessionStartedAt = x.read_opt_u64(); }},
    };
    r.read_record("Device", fields);
    return d;
}

SortDirections read_directions(Reader& r) {
    SortDirections v;
    const Field fields[] = {
        {"status", false, [&](Reader& x) { v.status = x.read_string(); }},
        {"name", false, [&](Reader& x) { v.name = x.read_string(); }},
        {"lastConnected", false, [&](Reader& x) { v.lastConnected = x.read_string(); }},
    };
    r.read_record("SortDirections", fields);
    return v;
}

DeviceList read_device_list(Reader& r) {
    DeviceList v;
    const Field fields[] = {
        {"sortMode", false, [&](Reader& x) { v.sortMode = x.read_string(); }},
        {"directions", false, [&](Reader& x) { v.directions = read_directions(x); }},
        {"manualOrder", false,
         [&](Reader& x) { x.read_list(v.manualOrder, [](Reader& y) { return y.read_string(); }); }},
        {"revision", false, [&](Reader& x) { v.revision = x.read_int<std::uint64_t>("u64"); }},
    };
    r.read_record("DeviceList", fields);
    return v;
}

OverrideEntry read_override(Reader& r) {
    OverrideEntry v;
    const Field fields[] = {
        {"enabled", true, [&](Reader& x) { v.enabled = x.read_bool(); }},
        {"values", true, [&](Reader& x) { v.values = x.read_any(); }},
    };
    r.read_record("OverrideEntry", fields);
    return v;
}

Channels read_channels(Reader& r) {
    Channels v;
    const Field fields[] = {
        {"proxies", false,
         [&](Reader& x) { x.read_list(v.proxies, [](Reader& y) { return y.read_string(); }); }},
    };
    r.read_record("Channels", fields);
    return v;
}

Logging read_logging(Reader& r) {
    Logging v;
    const Field fields[] = {
        {"retention", false, [&](Reader& x) { v.retention = x.read_string(); }},
    };
    r.read_record("Logging", fields);
    return v;
}

Ui read_ui(Reader& r) {
    Ui v;
    const Field fields[] = {
        {"language", false, [&](Reader& x) { v.language = x.read_string(); }},
        {"theme", false, [&](Reader& x) { v.theme = x.read_string(); }},
        {"accent", false, [&](Reader& x) { v.accent = x.read_string(); }},
        {"uiScale", false, [&](Reader& x) { v.uiScale = x.read_string(); }},
        {"deviceListDensity", false, [&](Reader& x) { v.deviceListDensity = x.read_string(); }},
        {"devicePageControls", false,
         [&](Reader& x) { v.devicePageControls = deserialize_device_page_controls(x.read_any()); }},
        {"uiFont", false, [&](Reader& x) { v.uiFont = deserialize_optional_font(x.read_any()); }},
        {"codeFont", false,
         [&](Reader& x) { v.codeFont = deserialize_optional_font(x.read_any()); }},
    };
    r.read_record("Ui", fields);
    return v;
}

Update read_update(Reader& r) {
    Update v;
    const Field fields[] = {
        {"autoCheck", false, [&](Reader& x) { v.autoCheck = x.read_bool(); }},
        {"frequency", false, [&](Reader& x) { v.frequency = x.read_string(); }},
        {"lastCheckedAt", false, [&](Reader& x) { v.lastCheckedAt = x.read_opt_u64(); }},
    };
    r.read_record("Update", fields);
    return v;
}

TrayPrefs read_tray(Reader& r) {
    TrayPrefs v;
    const Field fields[] = {
        {"iconStyle", false,
         [&](Reader& x) { v.iconStyle = deserialize_tray_icon_style(x.read_any()); }},
        {"closeToTray", false,
         [&](Reader& x) { v.closeToTray = deserialize_lossy_bool(x.read_any()); }},
    };
    r.read_record("TrayPrefs", fields);
    return v;
}

ExternalControl read_external(Reader& r) {
    ExternalControl v;
    const Field fields[] = {
        {"orvoEnabled", false,
         [&](Reader& x) { v.orvoEnabled = deserialize_lossy_bool(x.read_any()); }},
        {"lastPort", false, [&](Reader& x) { v.lastPort = deserialize_lossy_port(x.read_any()); }},
    };
    r.read_record("ExternalControl", fields);
    return v;
}

ControllerPrefs read_controller(Reader& r) {
    ControllerPrefs v;
    const Field fields[] = {
        {"autoShow", false, [&](Reader& x) { v.autoShow = deserialize_lossy_bool(x.read_any()); }},
        {"dock", false, [&](Reader& x) { v.dock = deserialize_controller_dock(x.read_any()); }},
        {"enabled", false,
         [&](Reader& x) { v.enabled = deserialize_controller_buttons(x.read_any()); }},
        {"disabled", false,
         [&](Reader& x) { v.disabled = deserialize_controller_buttons(x.read_any()); }},
    };
    r.read_record("ControllerPrefs", fields);
    return v;
}

std::optional<WindowGeometry> read_window(Reader& r) {
    if (r.take_null()) return std::nullopt;
    WindowGeometry v;
    const Field fields[] = {
        {"width", true, [&](Reader& x) { v.width = x.read_int<std::uint32_t>("u32"); }},
        {"height", true, [&](Reader& x) { v.height = x.read_int<std::uint32_t>("u32"); }},
        {"x", true, [&](Reader& x) { v.x = x.read_int<std::int32_t>("i32"); }},
        {"y", true, [&](Reader& x) { v.y = x.read_int<std::int32_t>("i32"); }},
    };
    r.read_record("WindowGeometry", fields);
    return v;
}

AppConfig read_app_config(Reader& r) {
    AppConfig v;
    v.schemaVersion = 0;  // missing means 0; normalisation turns it into 1
    const Field fields[] = {
        {"schemaVersion", false,
         [&](Reader& x) { v.schemaVersion = x.read_int<std::uint32_t>("u32"); }},
        {"scrcpyDir", false, [&](Reader& x) { v.scrcpyDir = x.read_opt_string(); }},
        {"devices", true, [&](Reader& x) { x.read_list(v.devices, read_device); }},
        {"deviceList", false, [&](Reader& x) { v.deviceList = read_device_list(x); }},
        {"defaults", false, [&](Reader& x) { v.defaults = x.read_any(); }},
        {"overrides", false, [&](Reader& x) { x.read_map(v.overrides, read_override); }},
        {"appParams", false, [&](Reader& x) { v.appParams = app_params_from_value(x.read_any()); }},
        {"migrations", false, [&](Reader& x) { v.migrations = x.read_any(); }},
        {"channels", false, [&](Reader& x) { v.channels = read_channels(x); }},
        {"logging", false, [&](Reader& x) { v.logging = read_logging(x); }},
        {"ui", false, [&](Reader& x) { v.ui = read_ui(x); }},
        {"update", false, [&](Reader& x) { v.update = read_update(x); }},
        {"tray", false, [&](Reader& x) { v.tray = read_tray(x); }},
        {"access", false, [&](Reader& x) { v.access = access_from_value(x.read_any()); }},
        {"externalControl", false, [&](Reader& x) { v.externalControl = read_external(x); }},
        {"controller", false, [&](Reader& x) { v.controller = read_controller(x); }},
        {"window", false, [&](Reader& x) { v.window = read_window(x); }},
    };
    r.read_record("AppConfig", fields);
    return v;
}

// A parsed value is read as its compact text, without positions, so every rule and failure text
// of the text reader (the depth limit included) holds for it too.
template <class J>
std::string value_text(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

JsonValue opt(const std::optional<std::string>& v) {
    return v ? JsonValue(*v) : JsonValue(nullptr);
}
JsonValue opt(const std::optional<std::uint64_t>& v) {
    return v ? JsonValue(*v) : JsonValue(nullptr);
}

JsonValue list(const std::vector<std::string>& v) {
    JsonValue a = JsonValue::array();
    for (const auto& s : v) a.push_back(s);
    return a;
}

}  // namespace

std::expected<AppConfig, std::string> read_config_text(std::string_view text) {
    // JSON text is UTF-8. The grammar already refuses a stray byte outside a string, but inside
    // one the reader copies bytes as they are: a broken sequence kept in a key or a value would
    // be written back as U+FFFD, and two keys that differ only there as one key twice, so the
    // saved file would no longer read as what was loaded.
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
    return Reader::read_document<AppConfig>(text, true, read_app_config);
}

std::expected<AppConfig, std::string> read_config_value(const nlohmann::json& value) {
    return Reader::read_document<AppConfig>(value_text(value), false, read_app_config);
}

std::expected<AppConfig, std::string> read_config_value(const nlohmann::ordered_json& value) {
    return Reader::read_document<AppConfig>(value_text(value), false, read_app_config);
}

std::expected<Device, std::string> read_device_value(const nlohmann::json& value) {
    return Reader::read_document<Device>(value_text(value), false, read_device);
}

bool deserialize_lossy_bool(const JsonValue& v) {
    return v.is_boolean() && v.get<bool>();
}

std::optional<std::uint16_t> deserialize_lossy_port(const JsonValue& v) {
    // Integers arrive signed or unsigned depending on how the value was made (the text reader
    // makes non-negative numbers unsigned, code that builds a value from an int makes them signed).
    if (v.is_number_integer()) {
        const std::int64_t n = v.is_number_unsigned()
                                   ? static_cast<std::int64_t>(
                                         std::min<std::uint64_t>(v.get<std::uint64_t>(), 1'000'000))
                                   : v.get<std::int64_t>();
        if (n >= 1 && n <= 65535) return static_cast<std::uint16_t>(n);
        return std::nullopt;
    }
    if (v.is_string()) {
        std::string t = text::trimmed(v.get_ref<const std::string&>());
        std::string_view sv = t;
        if (!sv.empty() && sv[0] == '+') sv.remove_prefix(1);
        if (sv.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : sv) {
            if (c < '0' || c > '9') return std::nullopt;
            n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'),
                                        1'000'000);  // no overflow
        }
        if (n >= 1 && n <= 65535) return static_cast<std::uint16_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> deserialize_optional_font(const JsonValue& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::string deserialize_controller_dock(const JsonValue& v) {
    return v.is_string() ? v.get<std::string>() : default_controller_dock();
}

std::string deserialize_tray_icon_style(const JsonValue& v) {
    return v.is_string() ? v.get<std::string>() : default_tray_icon();
}

std::vector<std::string> deserialize_controller_buttons(const JsonValue& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& e : v) {
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

DevicePageControls deserialize_device_page_controls(const JsonValue& v) {
    DevicePageControls c;
    if (!v.is_object()) return c;
    auto flag = [&](const char* key, bool& out) {
        auto it = v.find(key);
        out = (it != v.end() && it->is_boolean()) ? it->get<bool>() : true;
    };
    flag("connectAll", c.connectAll);
    flag("disconnectAll", c.disconnectAll);
    flag("sort", c.sort);
    flag("displayMode", c.displayMode);
    flag("appList", c.appList);
    flag("params", c.params);
    flag("controller", c.controller);
    flag("delete", c.del);
    return c;
}

Access access_from_value(const JsonValue& v) {
    Access a;
    if (v.is_object()) {
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = v.find(key);
            if (it != v.end() && it->is_string()) return it->get<std::string>();
            return std::nullopt;
        };
        a.passwordHash = text("passwordHash");
        a.salt = text("salt");
        if (auto l = text("lockAfter")) a.lockAfter = *l;
    }
    a.normalize();
    return a;
}

std::map<std::string, AppParamEntry> app_params_from_value(const JsonValue& v) {
    std::map<std::string, AppParamEntry> out;
    if (!v.is_object()) return out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (text::trimmed(it.key()).empty()) continue;
        const auto& entry = it.value();
        if (!entry.is_object()) continue;
        auto values = entry.find("values");
        if (values == entry.end() || !values->is_object()) continue;
        auto enabled = entry.find("enabled");
        AppParamEntry e;
        e.enabled = enabled != entry.end() && enabled->is_boolean() && enabled->get<bool>();
        e.values = *values;
        out.insert_or_assign(it.key(), std::move(e));
    }
    return out;
}

JsonValue to_json(const Device& d) {
    JsonValue j = JsonValue::object();
    j["id"] = d.id;
    j["alias"] = d.alias;
    j["kind"] = d.kind;
    j["serial"] = d.serial;
    j["ip"] = d.ip;
    j["port"] = d.port;
    j["lastSessionStartedAt"] = opt(d.lastSessionStartedAt);
    j["connectionId"] = d.connection_id();
    return j;
}

JsonValue to_json(const AppConfig& c) {
    JsonValue j = JsonValue::object();
    j["schemaVersion"] = c.schemaVersion;
    j["scrcpyDir"] = opt(c.scrcpyDir);
    JsonValue devices = JsonValue::array();
    for (const auto& d : c.devices) devices.push_back(to_json(d));
    j["devices"] = std::move(devices);

    JsonValue dl = JsonValue::object();
    dl["sortMode"] = c.deviceList.sortMode;
    JsonValue dirs = JsonValue::object();
    dirs["status"] = c.deviceList.directions.status;
    dirs["name"] = c.deviceList.directions.name;
    dirs["lastConnected"] = c.deviceList.directions.lastConnected;
    dl["directions"] = std::move(dirs);
    dl["manualOrder"] = list(c.deviceList.manualOrder);
    dl["revision"] = c.deviceList.revision;
    j["deviceList"] = std::move(dl);

    j["defaults"] = c.defaults;
    JsonValue ov = JsonValue::object();
    for (const auto& [k, e] : c.overrides) {
        JsonValue x = JsonValue::object();
        x["enabled"] = e.enabled;
        x["values"] = e.values;
        ov[k] = std::move(x);
    }
    j["overrides"] = std::move(ov);
    JsonValue ap = JsonValue::object();
    for (const auto& [k, e] : c.appParams) {
        JsonValue x = JsonValue::object();
        x["enabled"] = e.enabled;
        x["values"] = e.values;
        ap[k] = std::move(x);
    }
    j["appParams"] = std::move(ap);
    j["migrations"] = c.migrations;
    j["channels"] = JsonValue::object({{"proxies", list(c.channels.proxies)}});
    j["logging"] = JsonValue::object({{"retention", c.logging.retention}});

    JsonValue ui = JsonValue::object();
    ui["language"] = c.ui.language;
    ui["theme"] = c.ui.theme;
    ui["accent"] = c.ui.accent;
    ui["uiScale"] = c.ui.uiScale;
    ui["deviceListDensity"] = c.ui.deviceListDensity;
    JsonValue pc = JsonValue::object();
    const auto& p = c.ui.devicePageControls;
    pc["connectAll"] = p.connectAll;
    pc["disconnectAll"] = p.disconnectAll;
    pc["sort"] = p.sort;
    pc["displayMode"] = p.displayMode;
    pc["appList"] = p.appList;
    pc["params"] = p.params;
    pc["controller"] = p.controller;
    pc["delete"] = p.del;
    ui["devicePageControls"] = std::move(pc);
    ui["uiFont"] = opt(c.ui.uiFont);
    ui["codeFont"] = opt(c.ui.codeFont);
    j["ui"] = std::move(ui);

    JsonValue up = JsonValue::object();
    up["autoCheck"] = c.update.autoCheck;
    up["frequency"] = c.update.frequency;
    up["lastCheckedAt"] = opt(c.update.lastCheckedAt);
    j["update"] = std::move(up);

    JsonValue tray = JsonValue::object();
    tray["iconStyle"] = c.tray.iconStyle;
    tray["closeToTray"] = c.tray.closeToTray;
    j["tray"] = std::move(tray);

    JsonValue ac = JsonValue::object();
    ac["passwordHash"] = opt(c.access.passwordHash);
    ac["salt"] = opt(c.access.salt);
    ac["lockAfter"] = c.access.lockAfter;
    j["access"] = std::move(ac);

    JsonValue ec = JsonValue::object();
    ec["orvoEnabled"] = c.externalControl.orvoEnabled;
    if (c.externalControl.lastPort) ec["lastPort"] = *c.externalControl.lastPort;
    j["externalControl"] = std::move(ec);

    JsonValue ct = JsonValue::object();
    ct["autoShow"] = c.controller.autoShow;
    ct["dock"] = c.controller.dock;
    ct["enabled"] = list(c.controller.enabled);
    ct["disabled"] = list(c.controller.disabled);
    j["controller"] = std::move(ct);

    if (c.window) {
        JsonValue w = JsonValue::object();
        w["width"] = c.window->width;
        w["height"] = c.window->height;
        w["x"] = c.window->x;
        w["y"] = c.window->y;
        j["window"] = std::move(w);
    } else {
        j["window"] = nullptr;
    }
    return j;
}

std::string config_file_bytes(const AppConfig& cfg) {
    return dump_pretty(to_json(cfg));
}

}  // namespace config
