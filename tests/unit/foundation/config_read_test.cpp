// Reading rules of the configuration: strict keys fail the read with the reader's exact text and
// position, lenient keys fall back, records read from objects or arrays.
#include "foundation/config_json.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <locale.h>
#include <unistd.h>

namespace {

using config::AppConfig;

struct ErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

class ReadErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReadErrors, FailsWithExactTextAndPosition) {
    auto r = config::read_config_text(GetParam().text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().error);
}

std::string nested_defaults(int arrays) {
    return R"({"devices":[],"defaults":)" + std::string(arrays, '[') + std::string(arrays, ']') +
           "}";
}

INSTANTIATE_TEST_SUITE_P(
    Strict, ReadErrors,
    testing::Values(
        ErrorCase{"empty_object", "{}", "missing field `devices` at line 1 column 2"},
        ErrorCase{"empty_file", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF{\"devices\":[]}",
                  "expected value at line 1 column 1"},
        ErrorCase{"language_null", R"({"devices":[],"ui":{"language":null}})",
                  "invalid type: null, expected a string at line 1 column 35"},
        ErrorCase{"auto_check_text", R"({"devices":[],"update":{"autoCheck":"yes"}})",
                  "invalid type: string \"yes\", expected a boolean at line 1 column 41"},
        ErrorCase{"duplicate_top_key", R"({"devices":[],"devices":[]})",
                  "duplicate field `devices` at line 1 column 23"},
        ErrorCase{"device_without_port",
                  R"({"devices":[{"id":"a","alias":"A","kind":"usb","serial":"s","ip":""}]})",
                  "missing field `port` at line 1 column 68"},
        ErrorCase{"device_array_short", R"({"devices":[["a","A","usb","s",""]]})",
                  "invalid length 5, expected struct Device with 7 elements at line 1 column 34"},
        ErrorCase{"device_array_long", R"({"devices":[["a","A","usb","s","",5555,null,"x"]]})",
                  "invalid length 8, expected fewer elements in array at line 1 column 48"},
        ErrorCase{"window_without_y_multiline",
                  "{\n  \"devices\": [],\n  \"window\": {\"width\": 1, \"height\": 2, \"x\": 3}\n}",
                  "missing field `y` at line 3 column 45"},
        ErrorCase{
            "window_array_short", R"({"devices":[],"window":[1,2,3]})",
            "invalid length 3, expected struct WindowGeometry with 4 elements at line 1 column 30"},
        ErrorCase{"trailing_characters", R"({"devices":[]} x)",
                  "trailing characters at line 1 column 16"},
        ErrorCase{"negative_schema", R"({"devices":[],"schemaVersion":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 32"},
        ErrorCase{"overrides_null", R"({"devices":[],"overrides":null})",
                  "invalid type: null, expected a map at line 1 column 30"},
        ErrorCase{"override_without_values", R"({"devices":[],"overrides":{"d":{"enabled":true}}})",
                  "missing field `values` at line 1 column 47"},
        ErrorCase{"devices_as_object", R"({"devices":{}})",
                  "invalid type: map, expected a sequence at line 1 column 11"},
        ErrorCase{
            "top_level_array_empty", "[]",
            "invalid length 2, expected struct AppConfig with 17 elements at line 1 column 2"},
        ErrorCase{"top_level_number", "5",
                  "invalid type: integer `5`, expected struct AppConfig at line 1 column 1"},
        // The object around "defaults" is the first level: 128 arrays make 129 levels, and the
        // failure points at the 129th opening bracket.
        ErrorCase{"recursion_limit", nested_defaults(128),
                  "recursion limit exceeded at line 1 column 153"},
        ErrorCase{"unterminated", R"({"devices":[)",
                  "EOF while parsing a list at line 1 column 12"},
        ErrorCase{"missing_colon", R"({"devices" [])", "expected `:` at line 1 column 12"},
        // A leading surrogate must be followed by a "\u" escape; the wrong byte is counted.
        ErrorCase{"lone_leading_surrogate", R"({"devices":[],"scrcpyDir":"\ud800x"})",
                  "unexpected end of hex escape at line 1 column 34"},
        ErrorCase{"leading_surrogate_other_escape", R"({"devices":[],"scrcpyDir":"\ud800\n"})",
                  "unexpected end of hex escape at line 1 column 35"},
        ErrorCase{"leading_surrogate_at_end", R"({"devices":[],"scrcpyDir":"\ud800)",
                  "EOF while parsing a string at line 1 column 33"},
        ErrorCase{"trailing_surrogate_first", R"({"devices":[],"scrcpyDir":"\udc00"})",
                  "lone leading surrogate in hex escape at line 1 column 33"},
        // Text that is not UTF-8 fails as a whole, wherever the broken bytes sit: in keys of a
        // kept value that would be written alike ("\x80" and "\x81" both as U+FFFD), in an
        // unknown key, or as a surrogate encoded in UTF-8.
        ErrorCase{"not_utf8_keys_written_alike",
                  "{\"devices\":[],\"migrations\":{\"r\\r\x80\":[],\"r\\r\x81\":0}}",
                  "stream did not contain valid UTF-8"},
        ErrorCase{"not_utf8_unknown_key", "{\"devices\":[],\"d\x86\":null}",
                  "stream did not contain valid UTF-8"},
        ErrorCase{"utf8_encoded_surrogate", "{\"devices\":[],\"scrcpyDir\":\"\xED\xA0\x80\"}",
                  "stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting of exactly 128 levels reads and one more fails, in every place a value can nest:
// a kept value, a skipped unknown key, and a record (each device is a level of its own).
struct DepthCase {
    const char* name;
    std::string head;    // the document up to the nested arrays
    std::string tail;    // after them
    int levels_outside;  // levels the head opens around the arrays
};

class Depth : public testing::TestWithParam<DepthCase> {};

std::string nested(const DepthCase& c, int levels) {
    const auto arrays = static_cast<std::size_t>(levels - c.levels_outside);
    return c.head + std::string(arrays, '[') + std::string(arrays, ']') + c.tail;
}

TEST_P(Depth, ExactlyTheLimitReadsOneMoreFails) {
    const auto& c = GetParam();
    auto ok = config::read_config_text(nested(c, 128));
    EXPECT_TRUE(ok.has_value()) << ok.error();
    auto deep = config::read_config_text(nested(c, 129));
    ASSERT_FALSE(deep.has_value());
    const std::size_t column = c.head.size() + static_cast<std::size_t>(129 - c.levels_outside);
    EXPECT_EQ(deep.error(), fmt::format("recursion limit exceeded at line 1 column {}", column));

    // A parsed value is read by the same reader, without positions.
    auto ok_value = config::read_config_value(nlohmann::json::parse(nested(c, 128)));
    EXPECT_TRUE(ok_value.has_value()) << ok_value.error();
    auto deep_value = config::read_config_value(nlohmann::json::parse(nested(c, 129)));
    ASSERT_FALSE(deep_value.has_value());
    EXPECT_EQ(deep_value.error(), "recursion limit exceeded");
}

INSTANTIATE_TEST_SUITE_P(
    Places, Depth,
    testing::Values(
        DepthCase{"kept_value", R"({"devices":[],"defaults":)", "}", 1},
        DepthCase{"skipped_key", R"({"devices":[],"future":)", "}", 1},
        DepthCase{
            "unknown_key_of_a_device",
            R"({"devices":[{"id":"a","alias":"A","kind":"usb","serial":"s","ip":"","port":0,"x":)",
            "}]}", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceValueDepth, HasTheSameLimit) {
    auto device = [](int arrays) {
        return nlohmann::json::parse(
            R"({"id":"a","alias":"A","kind":"usb","serial":"s","ip":"","port":0,"x":)" +
            std::string(static_cast<std::size_t>(arrays), '[') +
            std::string(static_cast<std::size_t>(arrays), ']') + "}");
    };
    auto ok = config::read_device_value(device(127));
    EXPECT_TRUE(ok.has_value()) << ok.error();
    auto deep = config::read_device_value(device(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
}

TEST(ReadRules, OnlyDevicesReadsAsFactoryAfterNormalise) {
    auto r = config::read_config_text(R"({"devices":[]})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->schemaVersion, 0u);  // missing: 0 until normalisation
    r->normalize();
    EXPECT_EQ(*r, AppConfig::fresh());
}

TEST(ReadRules, UnknownKeysAndConnectionIdAreSkipped) {
    auto r = config::read_config_text(
        R"({"future":{"a":[1,2,{"b":null}]},"devices":[{"id":"a","alias":"A","kind":"wifi","serial":"","ip":"1.2.3.4","port":5555,"connectionId":"bogus"}]})");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->devices.size(), 1u);
    EXPECT_FALSE(r->devices[0].lastSessionStartedAt.has_value());
    EXPECT_EQ(r->devices[0].connection_id(), "1.2.3.4:5555");
}

// A key the record does not define is skipped whatever its value holds, as long as it is
// well-formed; the same value under a known key still fails.
TEST(ReadRules, UnknownKeysSkipValuesWithoutLookingAtThem) {
    const char* odd = R"({"huge":1e400,"lone":"\ud800x","nested":[{"a":"\udc00"}]})";
    auto r = config::read_config_text(std::string(R"({"devices":[],"future":)") + odd + "}");
    ASSERT_TRUE(r.has_value()) << r.error();
    auto d = config::read_config_text(std::string(R"({"devices":[],"defaults":)") + odd + "}");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), "number out of range at line 1 column 38");
    auto bad = config::read_config_text(R"({"devices":[],"future":[1,]})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "trailing comma at line 1 column 27");
}

// A locale whose decimal point is a comma, from the system or built for the test; null when
// neither is possible.
//
// Trap: a locale built for the test is found through LOCPATH, and glibc's newlocale leaks its
// copy of that search path on every call (a leak report under ASan). setlocale frees it, so the
// built locale is loaded as the process's own for a moment, copied with duplocale, and the
// process's locale put back; the test has no other thread that could see the moment.
locale_t comma_locale(const tests::TempDir& dir) {
    if (locale_t loc = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0)))
        return loc;
    if (::access("/usr/bin/localedef", X_OK) != 0) return static_cast<locale_t>(0);
    const std::string cmd = "/usr/bin/localedef -i de_DE -f UTF-8 '" +
                            (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return static_cast<locale_t>(0);
    const std::string before = ::setlocale(LC_ALL, nullptr);
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    const bool loaded = ::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    ::unsetenv("LOCPATH");
    locale_t loc = loaded ? ::duplocale(LC_GLOBAL_LOCALE) : static_cast<locale_t>(0);
    ::setlocale(LC_ALL, before.c_str());
    return loc;
}

// The Qt program takes the C library's locale from the environment; numbers in the file must
// still read with a full stop as the decimal point.
TEST(ReadRules, NumbersIgnoreTheProcessLocale) {
    tests::TempDir dir;
    locale_t comma = comma_locale(dir);
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    locale_t before = ::uselocale(comma);
    const double probe = std::strtod("1,5", nullptr);
    auto ok = config::read_config_text(R"({"devices":[],"defaults":{"x":1.5,"y":-2.5e-3}})");
    auto bad = config::read_config_text(R"({"devices":[],"schemaVersion":2.5})");
    ::uselocale(before);
    ::freelocale(comma);
    ASSERT_EQ(probe, 1.5) << "the comma locale was not in effect";
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->defaults["x"].get<double>(), 1.5);
    EXPECT_EQ(ok->defaults["y"].get<double>(), -2.5e-3);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "invalid type: floating point `2.5`, expected u32 at line 1 column 33");
}

TEST(ReadRules, DeviceArrayFormEqualsObjectForm) {
    auto a = config::read_config_text(R"({"devices":[["a","A","usb","s","",0]]})");
    auto b = config::read_config_text(
        R"({"devices":[{"id":"a","alias":"A","kind":"usb","serial":"s","ip":"","port":0}]})");
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(a->devices, b->devices);
}

struct LenientCase {
    const char* name;
    std::string members;  // added after "devices":[]
    std::function<void(const AppConfig&)> check;
};

class Lenient : public testing::TestWithParam<LenientCase> {};

TEST_P(Lenient, FallsBack) {
    auto r = config::read_config_text(R"({"devices":[])" + GetParam().members + "}");
    ASSERT_TRUE(r.has_value()) << r.error();
    GetParam().check(*r);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Lenient,
    testing::Values(
        LenientCase{"font_number", R"(,"ui":{"uiFont":5})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.ui.uiFont); }},
        LenientCase{"close_to_tray_text", R"(,"tray":{"closeToTray":"true"})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.tray.closeToTray); }},
        LenientCase{"orvo_number", R"(,"externalControl":{"orvoEnabled":1})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.externalControl.orvoEnabled); }},
        LenientCase{"port_text_blanks", R"(,"externalControl":{"lastPort":" 8080 "})",
                    [](const AppConfig& c) { EXPECT_EQ(c.externalControl.lastPort, 8080); }},
        LenientCase{"port_plus", R"(,"externalControl":{"lastPort":"+443"})",
                    [](const AppConfig& c) { EXPECT_EQ(c.externalControl.lastPort, 443); }},
        LenientCase{"port_leading_zeros", R"(,"externalControl":{"lastPort":"00000000000080"})",
                    [](const AppConfig& c) { EXPECT_EQ(c.externalControl.lastPort, 80); }},
        LenientCase{"port_text_huge",
                    R"(,"externalControl":{"lastPort":"99999999999999999999999"})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.externalControl.lastPort); }},
        LenientCase{"port_zero", R"(,"externalControl":{"lastPort":0})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.externalControl.lastPort); }},
        LenientCase{"port_too_big", R"(,"externalControl":{"lastPort":65536})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.externalControl.lastPort); }},
        LenientCase{"port_fraction", R"(,"externalControl":{"lastPort":8080.5})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.externalControl.lastPort); }},
        LenientCase{"port_letters", R"(,"externalControl":{"lastPort":"80a"})",
                    [](const AppConfig& c) { EXPECT_FALSE(c.externalControl.lastPort); }},
        LenientCase{"access_text", R"(,"access":"x")",
                    [](const AppConfig& c) { EXPECT_EQ(c.access, config::Access{}); }},
        LenientCase{"access_hash_number",
                    R"(,"access":{"passwordHash":5,"salt":"AB","lockAfter":"1h"})",
                    [](const AppConfig& c) {
                        EXPECT_FALSE(c.access.passwordHash);
                        EXPECT_FALSE(c.access.salt);
                        EXPECT_EQ(c.access.lockAfter, "1h");
                    }},
        LenientCase{
            "app_params_mixed",
            R"(,"appParams":{" ":{"enabled":true,"values":{}},"a":{"values":5},"b":{"enabled":"yes","values":{"k":1}},"c":[1]})",
            [](const AppConfig& c) {
                ASSERT_EQ(c.appParams.size(), 1u);
                const auto& e = c.appParams.at("b");
                EXPECT_FALSE(e.enabled);
                EXPECT_EQ(e.values, config::JsonValue::parse(R"({"k":1})"));
            }},
        LenientCase{"dock_unknown_kept", R"(,"controller":{"dock":"top"})",
                    [](const AppConfig& c) { EXPECT_EQ(c.controller.dock, "top"); }},
        LenientCase{"buttons_text", R"(,"controller":{"enabled":"home"})",
                    [](const AppConfig& c) { EXPECT_TRUE(c.controller.enabled.empty()); }},
        LenientCase{"buttons_mixed", R"(,"controller":{"disabled":["home",3,null,"x"]})",
                    [](const AppConfig& c) {
                        EXPECT_EQ(c.controller.disabled, (std::vector<std::string>{"home", "x"}));
                    }},
        LenientCase{"page_controls",
                    R"(,"ui":{"devicePageControls":{"sort":false,"delete":null,"params":0}})",
                    [](const AppConfig& c) {
                        EXPECT_FALSE(c.ui.devicePageControls.sort);
                        EXPECT_TRUE(c.ui.devicePageControls.del);
                        EXPECT_TRUE(c.ui.devicePageControls.params);
                    }},
        LenientCase{"window_null", R"(,"window":null)",
                    [](const AppConfig& c) { EXPECT_FALSE(c.window); }},
        LenientCase{"controller_missing_enabled", R"(,"controller":{})",
                    [](const AppConfig& c) {
                        EXPECT_EQ(c.controller.enabled, config::default_controller_enabled());
                    }},
        LenientCase{
            "unicode_escapes", R"(,"scrcpyDir":"\u4e2d\ud83d\ude00\n")",
            [](const AppConfig& c) { EXPECT_EQ(c.scrcpyDir, "\xE4\xB8\xAD\xF0\x9F\x98\x80\n"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The lenient readers on values built in code as well as read from text: a signed and an
// unsigned JSON integer are the same number.
TEST(LenientReaders, PortFromEveryKindOfValue) {
    using config::JsonValue;
    const std::pair<JsonValue, std::optional<std::uint16_t>> cases[] = {
        {JsonValue(8080), 8080},
        {JsonValue(8080u), 8080},
        {JsonValue(std::int64_t{65535}), 65535},
        {JsonValue(65536), std::nullopt},
        {JsonValue(0), std::nullopt},
        {JsonValue(-1), std::nullopt},
        {JsonValue(std::uint64_t{18446744073709551615ull}), std::nullopt},
        {JsonValue(8080.0), std::nullopt},
        {JsonValue(" +8080 "), 8080},
        {JsonValue("-8080"), std::nullopt},
        {JsonValue("+"), std::nullopt},
        {JsonValue(true), std::nullopt},
        {JsonValue(nullptr), std::nullopt},
    };
    for (const auto& [value, port] : cases)
        EXPECT_EQ(config::deserialize_lossy_port(value), port) << value.dump();
    EXPECT_TRUE(config::deserialize_lossy_bool(JsonValue(true)));
    EXPECT_FALSE(config::deserialize_lossy_bool(JsonValue(1)));
    EXPECT_FALSE(config::deserialize_lossy_bool(JsonValue("true")));
}

struct ValueCase {
    const char* name;
    nlohmann::json device;
    std::string error;
};

class DeviceValue : public testing::TestWithParam<ValueCase> {};

TEST_P(DeviceValue, FailsWithoutPosition) {
    auto r = config::read_device_value(GetParam().device);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DeviceValue,
    testing::Values(ValueCase{"port_out_of_range",
                              {{"id", ""},
                               {"alias", "A"},
                               {"kind", "usb"},
                               {"serial", "s"},
                               {"ip", ""},
                               {"port", 70000}},
                              "invalid value: integer `70000`, expected u16"},
                    ValueCase{"port_float",
                              {{"id", ""},
                               {"alias", "A"},
                               {"kind", "usb"},
                               {"serial", "s"},
                               {"ip", ""},
                               {"port", 8080.5}},
                              "invalid type: floating point `8080.5`, expected u16"},
                    ValueCase{
                        "alias_missing",
                        {{"id", ""}, {"kind", "usb"}, {"serial", "s"}, {"ip", ""}, {"port", 1}},
                        "missing field `alias`"},
                    ValueCase{"not_a_record", nlohmann::json(true),
                              "invalid type: boolean `true`, expected struct Device"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
