// The parameter builder's conversions, checks, migrations and merges, beyond the shared case
// table (params_composer_cases_test.cpp).
#include "local_control/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace params = local_control::params;
using params::Json;
using Args = std::vector<std::string>;
using Keys = params::KeySet;

// The arguments a global `defaults` object alone gives.
Args args_of(const Json& defaults, Json migrations = Json::object()) {
    auto cfg = config::AppConfig::fresh();
    cfg.defaults = defaults;
    cfg.migrations = std::move(migrations);
    return params::device_args(cfg, "d1");
}

Args args_with_override(const Json& defaults, const Json& values) {
    auto cfg = config::AppConfig::fresh();
    cfg.defaults = defaults;
    cfg.overrides["d1"] = config::OverrideEntry{true, values};
    return params::device_args(cfg, "d1");
}

// ---- conversions ----

struct StringCase {
    const char* name;
    Json value;
    std::string text;
};
void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

class ParamsString : public ::testing::TestWithParam<StringCase> {};

TEST_P(ParamsString, MatchesTheFrontEndsText) {
    EXPECT_EQ(params::string(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParamsString,
    ::testing::Values(StringCase{"null", Json(nullptr), ""}, StringCase{"true", Json(true), "true"},
                      StringCase{"false", Json(false), "false"},
                      StringCase{"integer", Json(8), "8"}, StringCase{"negative", Json(-3), "-3"},
                      StringCase{"fraction", Json(1.5), "1.5"},
                      StringCase{"negative_zero", Json(-0.0), "0"},
                      StringCase{"tiny_without_exponent", Json(1e-7), "0.0000001"},
                      StringCase{"huge_without_exponent", Json(1e21), "1000000000000000000000"},
                      StringCase{"text_trimmed", Json(" \t a b \n"), "a b"},
                      StringCase{"text_bom_and_ideographic_space",
                                 Json("\xEF\xBB\xBFx\xE3\x80\x80"), "x"},
                      StringCase{"zero_width_space_stays", Json("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx"},
                      StringCase{"array_joined", Json::parse(R"([1, " a ", null, true, [2, 3]])"),
                                 "1,a,,true,2,3"},
                      StringCase{"empty_array", Json::array(), ""},
                      StringCase{"object", Json::parse(R"({"a":1})"), "[object Object]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParamsNumbers, ParseNumber) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"", 0.0},
        {"8", 8.0},
        {"-2.5", -2.5},
        {"+4", 4.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"6e1", 60.0},
        {"1E-2", 0.01},
        {"0x10", 16.0},
        {"0XfF", 255.0},
        {"0xFFFFFFFFFFFFFFFF", 18446744073709551615.0},
        {"0x1FFFFFFFFFFFFFFFF", std::nullopt},  // past 64 bits
        {"0x", std::nullopt},
        {"0xg", std::nullopt},
        {"-0x10", std::nullopt},
        {"1e999", std::nullopt},  // not finite
        {"1e-999", 0.0},          // too small to tell from 0
        {"abc", std::nullopt},
        {"1,5", std::nullopt},
        {"1 2", std::nullopt},
        {"Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(params::parse_number(c.text), c.value);
    }
}

TEST(ParamsNumbers, NumberTextIsShortestAndNeverExponential) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {8, "8"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1920, "1920"},
        {1e21, "1000000000000000000000"},
        {1.5e22, "15000000000000000000000"},
        {1e23, "100000000000000000000000"},  // the shortest digits, not the double's exact value
        {1e-7, "0.0000001"},
        {1.25e-7, "0.000000125"},
        {-2.5e-8, "-0.000000025"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(params::number_text(c.value), c.text);
        EXPECT_EQ(std::stod(params::number_text(c.value)), c.value) << "round trip";
    }
}

TEST(ParamsNumbers, GroupReadersFallBackToQuietValues) {
    const Json g = Json::parse(
        R"({"n": 5, "t": " 1920 ", "hex": "0x10", "junk": "12px", "yes": true, "one": 1,
            "s": "true", "arr": ["7"], "nul": null})");
    EXPECT_EQ(params::number(g, "n"), 5);
    EXPECT_EQ(params::number(g, "t"), 1920);
    EXPECT_EQ(params::number(g, "hex"), 16);
    EXPECT_EQ(params::number(g, "junk"), 0);
    EXPECT_EQ(params::number(g, "yes"), 0);
    EXPECT_EQ(params::number(g, "arr"), 7);
    EXPECT_EQ(params::number(g, "nul"), 0);
    EXPECT_EQ(params::number(g, "missing"), 0);
    EXPECT_TRUE(params::flag(g, "yes"));
    EXPECT_FALSE(params::flag(g, "one")) << "only JSON true is set";
    EXPECT_FALSE(params::flag(g, "s"));
    EXPECT_FALSE(params::flag(g, "missing"));
    EXPECT_EQ(params::text(g, "t"), "1920");
    EXPECT_EQ(params::text(g, "missing"), "");
    EXPECT_TRUE(params::is_blank(Json(nullptr)));
    EXPECT_TRUE(params::is_blank(Json(" \xEF\xBB\xBF ")));
    EXPECT_FALSE(params::is_blank(Json(0)));
    EXPECT_FALSE(params::is_blank(Json::array()));
    EXPECT_TRUE(params::all_digits("0123"));
    EXPECT_FALSE(params::all_digits(""));
    EXPECT_FALSE(params::all_digits("12a"));
    EXPECT_FALSE(params::all_digits("\xD9\xA1"));  // ARABIC-INDIC DIGIT ONE is no ASCII digit
    EXPECT_TRUE(params::group(Json::parse(R"({"video": 3})"), "video").empty());
    EXPECT_TRUE(params::group(Json::array(), "video").is_object());
}

TEST(ParamsArgs, FlagOf) {
    const struct {
        const char* arg;
        std::optional<std::string> flag;
    } cases[] = {
        {"-b 8M", "--video-bit-rate"},
        {"-m 1920", "--max-size"},
        {"-b", "--video-bit-rate"},
        {"--max-size=800", "--max-size"},
        {"  --fullscreen  ", "--fullscreen"},
        {"--window-title=My Phone", "--window-title"},
        {"-f", "-f"},
        {"-bx", "-bx"},
        {"800", std::nullopt},
        {"-1", std::nullopt},
        {"--", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"---x", std::nullopt},
        {"--9", std::nullopt},
        {"\xEF\xBB\xBF--print-fps", "--print-fps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(params::flag_of(c.arg), c.flag);
    }
}

TEST(ParamsArgs, CustomTokens) {
    const struct {
        const char* text;
        Args tokens;
    } cases[] = {
        {"", {}},
        {"  --a   --b  ", {"--a", "--b"}},
        {"--window-title \"My Phone\"", {"--window-title", "My Phone"}},
        {"--window-title=\"My Phone\"", {"--window-title=My Phone"}},
        {"a'b c'd", {"ab cd"}},
        {"\"\"", {""}},
        {"'' x", {"", "x"}},
        {"\"it's\" ok", {"it's", "ok"}},
        {"C:\\path\\x", {"C:\\path\\x"}},
        {"\"unterminated run", {"unterminated run"}},
        {"a\tb\nc", {"a", "b", "c"}},
        {"a\xE3\x80\x80"
         "b\xEF\xBB\xBF"
         "c",
         {"a", "b", "c"}},
        {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(params::custom_tokens(c.text), c.tokens);
    }
}

// ---- migrations and merges ----

TEST(ParamsMigrations, ToggleKeysInvertOnce) {
    Json p = Json::parse(R"({
        "control": {"clipboard": false},
        "window": {"aspectLock": true},
        "advanced": {"cleanup": "no", "cleanupOff": false},
        "record": {"clipboard": false}
    })");
    params::migrate_toggle_keys(p);
    EXPECT_EQ(p, Json::parse(R"({
        "control": {"clipboardOff": true},
        "window": {"aspectLockOff": false},
        "advanced": {"cleanup": "no", "cleanupOff": false},
        "record": {"clipboard": false}
    })"));
    Json not_object = Json::parse(R"({"control": [1]})");
    params::migrate_toggle_keys(not_object);
    EXPECT_EQ(not_object, Json::parse(R"({"control": [1]})"));
}

TEST(ParamsMigrations, InputModesOnlyReplaceUhid) {
    Json p = Json::parse(
        R"({"control": {"keyboard": "uhid", "mouse": "aoa", "gamepad": "uhid", "other": "uhid"}})");
    params::migrate_input_modes(p);
    EXPECT_EQ(p, Json::parse(
                     R"({"control": {"keyboard": "sdk", "mouse": "aoa", "gamepad": "disabled",
                         "other": "uhid"}})"));
}

TEST(ParamsMigrations, InputModesStayWhenMarkedDone) {
    const Json defaults = Json::parse(R"({"control": {"keyboard": "uhid"}})");
    EXPECT_EQ(args_of(defaults), (Args{"--no-audio"}));
    EXPECT_EQ(args_of(defaults, Json::parse(R"({"inputModeDefaults": true})")),
              (Args{"--no-audio", "--keyboard=uhid"}));
    EXPECT_EQ(args_of(defaults, Json::parse(R"({"inputModeDefaults": 1})")), (Args{"--no-audio"}))
        << "only JSON true marks the migration done";
}

TEST(ParamsMerge, GroupsMergeKeyByKey) {
    const Json base = Json::parse(R"({"video": {"a": 1, "b": 2}, "audio": 5})");
    const Json overlay =
        Json::parse(R"({"video": {"b": 3, "c": 4}, "audio": {"x": true}, "record": 7})");
    EXPECT_EQ(params::merge_params(base, overlay),
              Json::parse(R"({"video": {"a": 1, "b": 3, "c": 4}, "audio": {"x": true}})"));
    EXPECT_EQ(params::merge_params(base, Json::array()), base);
    EXPECT_EQ(params::merge_params(Json(3), overlay),
              Json::parse(R"({"video": {"b": 3, "c": 4}, "audio": {"x": true}})"));
    EXPECT_EQ(base, Json::parse(R"({"video": {"a": 1, "b": 2}, "audio": 5})")) << "unchanged";
}

TEST(ParamsMerge, BuiltinDefaultsHoldEveryKey) {
    const Json d = params::builtin_defaults();
    std::vector<std::string> groups;
    std::size_t keys = 0;
    for (const auto& [name, g] : d.items()) {
        groups.push_back(name);
        keys += g.size();
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"video", "source", "audio", "control", "record",
                                                "window", "apps", "advanced"}));
    EXPECT_EQ(keys, 66u);
    EXPECT_TRUE(params::invalid_keys(d).empty()) << "the defaults pass their own checks";
}

TEST(ParamsEffective, DefaultsThatAreNoObjectCountAsEmpty) {
    for (const char* raw : {"null", "[1,2]", "\"video\"", "7"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(args_of(Json::parse(raw)), (Args{"--no-audio"}));
    }
}

TEST(ParamsEffective, DeviceKeysAreTheOverridesMigratedMembers) {
    auto cfg = config::AppConfig::fresh();
    cfg.defaults = Json::parse(R"({"video": {"maxSize": 800}})");
    cfg.overrides["d1"] = config::OverrideEntry{
        true, Json::parse(R"({"video": {"maxFps": 30}, "control": {"clipboard": false},
                              "audio": "not a group"})")};
    cfg.overrides["d2"] = config::OverrideEntry{false, Json::parse(R"({"video": {"maxFps": 5}})")};
    const auto d1 = params::effective_params(cfg, "d1");
    EXPECT_EQ(d1.device_keys, (Keys{"control.clipboardOff", "video.maxFps"}));
    EXPECT_EQ(d1.params["video"]["maxSize"], 800);
    EXPECT_EQ(d1.params["video"]["maxFps"], 30);
    EXPECT_EQ(d1.params["control"]["clipboardOff"], true);
    EXPECT_FALSE(d1.params["control"].contains("clipboard"));
    EXPECT_TRUE(d1.params["audio"].is_object()) << "a non-object override group is ignored";

    const auto d2 = params::effective_params(cfg, "d2");
    EXPECT_TRUE(d2.device_keys.empty()) << "a switched-off override sets nothing";
    EXPECT_EQ(d2.params["video"]["maxFps"], 0);

    cfg.overrides["d3"] = config::OverrideEntry{true, Json::array()};
    const auto d3 = params::effective_params(cfg, "d3");
    EXPECT_TRUE(d3.device_keys.empty());
    EXPECT_EQ(d3.params, params::effective_params(cfg, "nobody").params);
}

// ---- checks ----

struct InvalidCase {
    const char* name;
    const char* params;  // JSON
    Keys invalid;
};
void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.name;
}

class ParamsInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(ParamsInvalid, Keys) {
    EXPECT_EQ(params::invalid_keys(Json::parse(GetParam().params)), GetParam().invalid);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ParamsInvalid,
    ::testing::Values(
        InvalidCase{"missing_and_blank_are_skipped",
                    R"({"video": {"maxSize": "  ", "crop": ""}, "source": {"cameraFps": null}})",
                    {}},
        InvalidCase{"numbers_in_range",
                    R"({"video": {"maxSize": "1920", "bitrate": 64}, "source": {"cameraZoom": 0.1},
                        "record": {"timeLimit": 1e300}})",
                    {}},
        InvalidCase{"numbers_out_of_range",
                    R"({"video": {"maxSize": 3000, "maxFps": -1}, "source": {"cameraZoom": 0.05,
                        "newDisplayDpi": "71", "cameraFps": 0}, "record": {"timeLimit": -1}})",
                    {"record.timeLimit", "source.cameraFps", "source.cameraZoom",
                     "source.newDisplayDpi", "video.maxFps", "video.maxSize"}},
        InvalidCase{
            "no_number",
            R"({"video": {"maxSize": "abc", "bitrate": true}, "window": {"windowX": [1, 2]}})",
            {"video.bitrate", "video.maxSize", "window.windowX"}},
        InvalidCase{
            "hex_counts", R"({"video": {"maxSize": "0xA00", "maxFps": "0xF1"}})", {"video.maxFps"}},
        InvalidCase{"crop", R"({"video": {"crop": "1224:1440:0:0"}, "window": {}})", {}},
        InvalidCase{"crop_zero_height", R"({"video": {"crop": "100:0:0:0"}})", {"video.crop"}},
        InvalidCase{"crop_three_parts", R"({"video": {"crop": "1:2:3"}})", {"video.crop"}},
        InvalidCase{"crop_past_64_bits",
                    R"({"video": {"crop": "99999999999999999999:1:0:0"}})",
                    {"video.crop"}},
        InvalidCase{"display_res_forms",
                    R"({"source": {"newDisplayRes": " 1920x1080/420 ", "cameraSize": "640x480"}})",
                    {}},
        InvalidCase{"display_res_bad",
                    R"({"source": {"newDisplayRes": "1920x1080/", "cameraSize": "640x480/2"}})",
                    {"source.cameraSize", "source.newDisplayRes"}},
        InvalidCase{"colour", R"({"window": {"bgColor": "#12345G"}})", {"window.bgColor"}},
        InvalidCase{"colour_ok", R"({"window": {"bgColor": "#a0B1c2"}})", {}},
        InvalidCase{"port_single_and_range", R"({"advanced": {"port": "1"}})", {}},
        InvalidCase{"port_zero", R"({"advanced": {"port": "0"}})", {"advanced.port"}},
        InvalidCase{"port_too_big", R"({"advanced": {"port": "70000"}})", {"advanced.port"}},
        InvalidCase{"port_reversed", R"({"advanced": {"port": "27199:27183"}})", {"advanced.port"}},
        InvalidCase{"port_three_parts", R"({"advanced": {"port": "1:2:3"}})", {"advanced.port"}},
        InvalidCase{"port_as_number", R"({"advanced": {"port": 8000}})", {}},
        InvalidCase{"host_inner_space",
                    R"({"advanced": {"tunnelHost": "a\u00a0b"}})",
                    {"advanced.tunnelHost"}},
        InvalidCase{"host_trimmed", R"({"advanced": {"tunnelHost": " 127.0.0.1 "}})", {}},
        InvalidCase{"custom_quotes",
                    R"({"advanced": {"customArgs": "--window-title 'abc"}})",
                    {"advanced.customArgs"}},
        InvalidCase{"custom_double_quotes_odd",
                    R"({"advanced": {"customArgs": "\"ab\" \"x"}})",
                    {"advanced.customArgs"}},
        InvalidCase{
            "choices",
            R"({"video": {"videoCodec": "h266", "hwdec": " vaapi "}, "control":
                        {"keyboard": "fancy", "gamepad": "sdk"}, "source": {"displayImePolicy":
                        "nowhere"}, "record": {"pauseOnExit": false}})",
            {"control.gamepad", "control.keyboard", "source.displayImePolicy", "video.videoCodec"}},
        InvalidCase{"choice_from_array", R"({"video": {"renderFit": []}})", {}},
        InvalidCase{"unknown_keys_are_never_checked",
                    R"({"video": {"frobnicate": "x"}, "extra": {"maxSize": 99999}})",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- argument rules the case table leaves out ----

TEST(ParamsArgs, NumbersFromTextHexAndBadText) {
    EXPECT_EQ(args_of(Json::parse(R"({"video": {"maxSize": "1920"}})")),
              (Args{"-m 1920", "--no-audio"}));
    EXPECT_EQ(args_of(Json::parse(R"({"video": {"maxSize": "0x10"}})")),
              (Args{"-m 16", "--no-audio"}));
    EXPECT_EQ(args_of(Json::parse(R"({"video": {"maxSize": "big"}})")), (Args{"--no-audio"}));
    EXPECT_EQ(args_of(Json::parse(R"({"video": {"maxSize": 3000}})")), (Args{"--no-audio"}));
    EXPECT_EQ(args_of(Json::parse(R"({"record": {"timeLimit": 86400.5}})")),
              (Args{"--no-audio", "--time-limit=86400.5"}));
}

TEST(ParamsArgs, PortsAndCrop) {
    EXPECT_EQ(args_of(Json::parse(R"({"advanced": {"port": "8000"}})")),
              (Args{"--no-audio", "--port=8000"}));
    for (const char* port : {"0", "70000", "27199:27183", "1:2:3"}) {
        SCOPED_TRACE(port);
        Json d = Json::object();
        d["advanced"]["port"] = port;
        EXPECT_EQ(args_of(d), (Args{"--no-audio"}));
    }
    EXPECT_EQ(args_of(Json::parse(R"({"video": {"crop": "0:100:0:0"}})")), (Args{"--no-audio"}));
}

TEST(ParamsArgs, DeviceOptionsBeatGlobalCustomOnes) {
    const Json defaults =
        Json::parse(R"({"advanced": {"customArgs": "--max-size=800 --print-fps"}})");
    EXPECT_EQ(args_with_override(defaults, Json::parse(R"({"video": {"maxSize": 1024}})")),
              (Args{"-m 1024", "--no-audio", "--print-fps"}));
    // A custom option followed by another option keeps that option.
    const Json spaced = Json::parse(R"({"advanced": {"customArgs": "--max-size --print-fps"}})");
    EXPECT_EQ(args_with_override(spaced, Json::parse(R"({"video": {"maxSize": 1024}})")),
              (Args{"-m 1024", "--no-audio", "--print-fps"}));
    // A global element the device's own custom text names goes.
    EXPECT_EQ(args_with_override(Json::parse(R"({"record": {"noWindow": true}})"),
                                 Json::parse(R"({"advanced": {"customArgs": "--no-window"}})")),
              (Args{"--no-audio", "--no-window"}));
}

TEST(ParamsArgs, CustomTitleWithQuotedWords) {
    EXPECT_EQ(
        args_of(Json::parse(R"({"advanced": {"customArgs": "--window-title \"My Phone\""}})")),
        (Args{"--no-audio", "--window-title", "My Phone"}));
}

TEST(ParamsArgs, CameraAndFlexIgnoreTheirRules) {
    EXPECT_EQ(args_of(Json::parse(R"({"source": {"videoSource": "camera", "displayMode": "flex",
                                      "displayId": 2}, "control": {"turnScreenOff": true,
                                      "noControl": true}, "video": {"crop": "10:10:0:0"}})")),
              (Args{"--crop=10:10:0:0", "--video-source=camera", "--no-audio", "--no-control"}));
    EXPECT_EQ(args_of(Json::parse(R"({"source": {"displayMode": "flex", "noVdDestroy": false,
                                      "newDisplayRes": "800x600"}, "window": {"windowX": 5}})")),
              (Args{"--new-display=800x600", "--flex-display", "--no-audio", "--window-x=5"}));
}

TEST(ParamsArgs, RecordingNeedsItsSwitch) {
    EXPECT_EQ(args_of(Json::parse(R"({"record": {"recordOn": false, "recordFormat": "mkv"}})")),
              (Args{"--no-audio"}));
    EXPECT_EQ(args_of(Json::parse(R"({"record": {"recordOn": true, "recordPath": " "}})")),
              (Args{"--no-audio", "--record-format=mp4"}));
}

TEST(ParamsArgs, DedupeWithoutDeviceKeysKeepsEverything) {
    const std::vector<params::ArgEntry> entries{{"video.maxSize", "-m 800"},
                                                {"advanced.customArgs", "--max-size"},
                                                {"advanced.customArgs", "600"}};
    EXPECT_EQ(params::dedupe_args(entries, {}), (Args{"-m 800", "--max-size", "600"}));
    EXPECT_EQ(params::dedupe_args(entries, {"video.maxSize"}), (Args{"-m 800"}));
    // A value token is dropped only behind a dropped custom option.
    const std::vector<params::ArgEntry> global{{"video.maxSize", "-m 800"},
                                               {"advanced.customArgs", "600"}};
    EXPECT_EQ(params::dedupe_args(global, {"advanced.customArgs"}), (Args{"-m 800", "600"}));
}

}  // namespace
