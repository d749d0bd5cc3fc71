// Normalisation, connection ids and the device operations on a configuration.
#include "foundation/config_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>

namespace {

using config::AppConfig;
using config::Device;
using Strings = std::vector<std::string>;

Device usb(std::string id, std::string serial) {
    return Device{std::move(id), "U", "usb", std::move(serial), "", 0, {}};
}
Device wifi(std::string id, std::string ip, std::uint16_t port) {
    return Device{std::move(id), "W", "wifi", "", std::move(ip), port, {}};
}

struct NormCase {
    const char* name;
    std::function<void(AppConfig&)> set;
    std::function<void(const AppConfig&)> check;
};

class Normalize : public testing::TestWithParam<NormCase> {};

TEST_P(Normalize, BringsValuesIntoRangeAndIsIdempotent) {
    AppConfig c;
    GetParam().set(c);
    c.normalize();
    GetParam().check(c);
    AppConfig again = c;
    again.normalize();
    EXPECT_EQ(again, c) << "a second pass changed the configuration";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Normalize,
    testing::Values(
        NormCase{"schema_zero", [](AppConfig& c) { c.schemaVersion = 0; },
                 [](const AppConfig& c) { EXPECT_EQ(c.schemaVersion, 1u); }},
        NormCase{"schema_seven_kept", [](AppConfig& c) { c.schemaVersion = 7; },
                 [](const AppConfig& c) { EXPECT_EQ(c.schemaVersion, 7u); }},
        NormCase{"accent_upper_blanks", [](AppConfig& c) { c.ui.accent = " #A1B2C3 "; },
                 [](const AppConfig& c) { EXPECT_EQ(c.ui.accent, "#a1b2c3"); }},
        NormCase{"accent_three_digits", [](AppConfig& c) { c.ui.accent = "#abc"; },
                 [](const AppConfig& c) { EXPECT_EQ(c.ui.accent, "#6366f1"); }},
        NormCase{"accent_no_hash", [](AppConfig& c) { c.ui.accent = "a1b2c3"; },
                 [](const AppConfig& c) { EXPECT_EQ(c.ui.accent, "#6366f1"); }},
        NormCase{"accent_not_hex", [](AppConfig& c) { c.ui.accent = "#a1b2cg"; },
                 [](const AppConfig& c) { EXPECT_EQ(c.ui.accent, "#6366f1"); }},
        NormCase{"accent_full_width_sign",
                 [](AppConfig& c) {
                     c.ui.accent =
                         "\xEF\xBC\x83"
                         "a1b2c3";
                 },
                 [](const AppConfig& c) { EXPECT_EQ(c.ui.accent, "#6366f1"); }},
        NormCase{"ui_scale_120", [](AppConfig& c) { c.ui.uiScale = "120"; },
                 [](const AppConfig& c) { EXPECT_EQ(c.ui.uiScale, "100"); }},
        NormCase{"language_upper", [](AppConfig& c) { c.ui.language = "EN"; },
                 [](const AppConfig& c) { EXPECT_EQ(c.ui.language, "system"); }},
        NormCase{"theme_and_density",
                 [](AppConfig& c) {
                     c.ui.theme = "blue";
                     c.ui.deviceListDensity = "tiny";
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.ui.theme, "system");
                     EXPECT_EQ(c.ui.deviceListDensity, "detailed");
                 }},
        NormCase{"fonts",
                 [](AppConfig& c) {
                     c.ui.uiFont = "  Noto Sans ";
                     c.ui.codeFont = "   ";
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.ui.uiFont, "Noto Sans");
                     EXPECT_FALSE(c.ui.codeFont);
                 }},
        NormCase{"font_with_tab", [](AppConfig& c) { c.ui.uiFont = "Noto\tSans"; },
                 [](const AppConfig& c) { EXPECT_FALSE(c.ui.uiFont); }},
        NormCase{"frequency_and_tray",
                 [](AppConfig& c) {
                     c.update.frequency = "hourly";
                     c.tray.iconStyle = "red";
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.update.frequency, "launch");
                     EXPECT_EQ(c.tray.iconStyle, "color");
                 }},
        NormCase{"hash_without_salt", [](AppConfig& c) { c.access.passwordHash = "ABCD"; },
                 [](const AppConfig& c) {
                     EXPECT_FALSE(c.access.passwordHash);
                     EXPECT_FALSE(c.access.salt);
                 }},
        NormCase{"hash_and_salt_lowered",
                 [](AppConfig& c) {
                     c.access.passwordHash = " ABcd ";
                     c.access.salt = "EF";
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.access.passwordHash, "abcd");
                     EXPECT_EQ(c.access.salt, "ef");
                 }},
        NormCase{"lock_after_2h", [](AppConfig& c) { c.access.lockAfter = "2h"; },
                 [](const AppConfig& c) { EXPECT_EQ(c.access.lockAfter, "never"); }},
        NormCase{"controller_repeats_unknown",
                 [](AppConfig& c) {
                     c.controller.enabled = {"mute", "mute", "bogus", "home"};
                     c.controller.disabled = {};
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.controller.enabled, (Strings{"mute", "home"}));
                     EXPECT_EQ(c.controller.disabled,
                               (Strings{"back", "menu", "screenshot", "volumeUp", "volumeDown",
                                        "power", "recents"}));
                 }},
        NormCase{"controller_empty_enabled",
                 [](AppConfig& c) {
                     c.controller.enabled = {};
                     c.controller.disabled = {"home"};
                     c.controller.dock = "top";
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.controller.enabled, config::default_controller_enabled());
                     EXPECT_EQ(c.controller.disabled, (Strings{"recents"}));
                     EXPECT_EQ(c.controller.dock, "left");
                 }},
        NormCase{"manual_order",
                 [](AppConfig& c) {
                     c.devices = {usb("a", "1"), usb("b", "2"), usb("c", "3")};
                     c.deviceList.manualOrder = {"b", "a", "b", "zz"};
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.deviceList.manualOrder, (Strings{"b", "a", "c"}));
                 }},
        NormCase{"sort_mode_case_and_direction",
                 [](AppConfig& c) {
                     c.deviceList.sortMode = "Name";
                     c.deviceList.directions.lastConnected = "up";
                 },
                 [](const AppConfig& c) {
                     EXPECT_EQ(c.deviceList.sortMode, "manual");
                     EXPECT_EQ(c.deviceList.directions.lastConnected, "desc");
                 }},
        NormCase{"app_params",
                 [](AppConfig& c) {
                     c.appParams["  "] = {true, config::JsonValue::object({{"a", 1}})};
                     c.appParams["off.empty"] = {false, config::JsonValue::object()};
                     c.appParams["on.number"] = {true, 5};
                     c.appParams[" keep "] = {false, config::JsonValue::object({{"a", 1}})};
                 },
                 [](const AppConfig& c) {
                     ASSERT_EQ(c.appParams.size(), 2u);
                     EXPECT_EQ(c.appParams.at("on.number").values, config::JsonValue::object());
                     EXPECT_TRUE(c.appParams.contains(" keep "));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, FreshIsTheFactoryConfiguration) {
    AppConfig f = AppConfig::fresh();
    EXPECT_EQ(f.schemaVersion, 1u);
    EXPECT_TRUE(f.defaults.is_null());
    EXPECT_EQ(f.migrations, config::JsonValue::object());
    EXPECT_EQ(f.channels.proxies.size(), 2u);
    EXPECT_FALSE(f.window);
}

TEST(Records, ConnectionId) {
    EXPECT_EQ(wifi("a", " 192.168.1.20 ", 5555).connection_id(), "192.168.1.20:5555");
    EXPECT_EQ(wifi("a", "", 5555).connection_id(), ":5555");
    EXPECT_EQ(wifi("a", " fe80::1 ", 5555).connection_id(), "[fe80::1]:5555");
    EXPECT_EQ(wifi("a", "[fe80::1]", 5555).connection_id(), "[fe80::1]:5555");
    Device odd{"a", "A", "WiFi", " SER ", "1.2.3.4", 5, {}};
    EXPECT_EQ(odd.connection_id(), "SER");
    EXPECT_EQ(usb("a", "").connection_id(), "");
}

TEST(Records, RetentionDays) {
    EXPECT_EQ(config::Logging::retention_days("30d"), 30u);
    EXPECT_EQ(config::Logging::retention_days("forever"), std::nullopt);
    EXPECT_EQ(config::Logging::retention_days("7d"), 7u);
    EXPECT_EQ(config::Logging::retention_days("14d"), 7u);
}

struct UpsertCase {
    const char* name;
    std::vector<Device> saved;
    Device given;
    std::string error;  // empty: succeeds
};

class Upsert : public testing::TestWithParam<UpsertCase> {};

TEST_P(Upsert, ChecksAndLeavesConfigUnchangedOnError) {
    AppConfig c;
    c.devices = GetParam().saved;
    for (const auto& d : c.devices) c.deviceList.manualOrder.push_back(d.id);
    const AppConfig before = c;
    auto r = c.upsert_device(GetParam().given);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(r.has_value()) << r.error();
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), GetParam().error);
        EXPECT_EQ(c, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Upsert,
    testing::Values(UpsertCase{"wifi_blank_ip", {}, wifi("", "   ", 0), "无线设备需要填写 IP 地址"},
                    UpsertCase{
                        "bad_kind", {}, Device{"", "A", "bt", "", "", 0, {}}, "设备类型不合法：bt"},
                    UpsertCase{"duplicate_connection",
                               {wifi("d1", "10.0.0.2", 5555)},
                               wifi("", " 10.0.0.2 ", 0),
                               "连接标识 10.0.0.2:5555 已被其他设备使用"},
                    UpsertCase{"replace_same_device",
                               {wifi("d1", "10.0.0.2", 5555)},
                               wifi("d1", "10.0.0.2", 5555),
                               ""},
                    UpsertCase{"unknown_id", {}, usb("nope", "s"), "设备不存在"},
                    UpsertCase{"two_empty_serials", {usb("d1", "")}, usb("", ""), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, UpsertTrimsDefaultsPortAndAppendsToOrder) {
    AppConfig c;
    auto id = c.upsert_device(Device{"", " Phone ", "wifi", " ", " 10.0.0.9 ", 0, {}});
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(c.devices.size(), 1u);
    EXPECT_EQ(c.devices[0].ip, "10.0.0.9");
    EXPECT_EQ(c.devices[0].alias, "Phone");
    EXPECT_EQ(c.devices[0].port, 5555);
    EXPECT_EQ(c.deviceList.manualOrder, Strings{*id});
    EXPECT_TRUE(id->starts_with("dev-"));
}

TEST(Records, IdsMadeTogetherDiffer) {
    AppConfig c;
    std::set<std::string> ids;
    for (int k = 0; k < 50; ++k) ids.insert(*c.upsert_device(usb("", "s" + std::to_string(k))));
    EXPECT_EQ(ids.size(), 50u);
}

TEST(Records, RemoveDevice) {
    AppConfig c;
    c.devices = {usb("a", "1")};
    c.deviceList.manualOrder = {"ghost", "a", "ghost"};
    c.overrides["ghost"] = {true, nullptr};
    c.appParams["pkg"] = {true, config::JsonValue::object({{"x", 1}})};
    EXPECT_FALSE(c.remove_device("ghost"));
    EXPECT_EQ(c.deviceList.manualOrder, Strings{"a"});
    EXPECT_FALSE(c.overrides.contains("ghost"));
    EXPECT_TRUE(c.remove_device("a"));
    EXPECT_TRUE(c.devices.empty());
    EXPECT_EQ(c.appParams.size(), 1u);
}

TEST(Records, DeviceDomainEq) {
    AppConfig a;
    a.devices = {usb("a", "1")};
    struct Change {
        const char* name;
        std::function<void(AppConfig&)> fn;
        bool equal;
    };
    const Change changes[] = {
        {"scrcpy_dir", [](AppConfig& c) { c.scrcpyDir = "/x"; }, true},
        {"proxies", [](AppConfig& c) { c.channels.proxies.clear(); }, true},
        {"last_port", [](AppConfig& c) { c.externalControl.lastPort = 9; }, true},
        {"revision", [](AppConfig& c) { c.deviceList.revision = 9; }, true},
        {"start_time", [](AppConfig& c) { c.devices[0].lastSessionStartedAt = 1; }, false},
        {"port", [](AppConfig& c) { c.devices[0].port = 1; }, false},
        {"sort_mode", [](AppConfig& c) { c.deviceList.sortMode = "name"; }, false},
        {"direction", [](AppConfig& c) { c.deviceList.directions.name = "desc"; }, false},
        {"order", [](AppConfig& c) { c.deviceList.manualOrder = {"a"}; }, false},
    };
    for (const auto& ch : changes) {
        AppConfig b = a;
        ch.fn(b);
        EXPECT_EQ(AppConfig::device_domain_eq(a, b), ch.equal) << ch.name;
    }
}

}  // namespace
