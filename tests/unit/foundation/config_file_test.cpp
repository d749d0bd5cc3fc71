// The configuration file: factory bytes, load and save round trips, and that a file which failed
// to load is moved aside, never overwritten.
#include "foundation/config_file.hpp"
#include "foundation/config_json.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using config::AppConfig;
using tests::slurp;
using tests::spit;
using tests::TempDir;

std::string golden() {
    return slurp(std::filesystem::path(PW_SOURCE_DIR) /
                 "tests/unit/foundation/golden/factory_config.json");
}

std::vector<std::filesystem::path> aside_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("config.json.unreadable-"))
            out.push_back(e.path());
    }
    return out;
}

TEST(ConfigFile, FactoryBytesMatchGolden) {
    ASSERT_FALSE(golden().empty());
    EXPECT_EQ(config::config_file_bytes(AppConfig::fresh()), golden());
}

TEST(ConfigFile, FirstStartCreatesPrivateFolderAndFactoryFile) {
    TempDir dir;
    auto path = dir / "Panelwright2/config.json";
    auto r = config::load_config_from(path);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, AppConfig::fresh());
    EXPECT_EQ(slurp(path), golden());
    EXPECT_EQ(tests::mode_of(path), 0600u);
    EXPECT_EQ(tests::mode_of(dir / "Panelwright2"), 0700u);
}

TEST(ConfigFile, RoundTripKeepsEverything) {
    TempDir dir;
    AppConfig c = AppConfig::fresh();
    c.scrcpyDir = "/opt/scrcpy";
    c.devices = {config::Device{"d1", "测试机", "wifi", "", "10.0.0.5", 5555, 1700000000000ull},
                 config::Device{"d2", "Tab \"2\"", "usb", "R58N", "", 0, {}}};
    c.deviceList.manualOrder = {"d2", "d1"};
    c.deviceList.revision = 41;
    c.defaults =
        config::JsonValue::parse(R"({"z":1.5,"a":[true,null,-3,1e-7,18446744073709551615]})");
    c.overrides["d1"] = {true, config::JsonValue::parse(R"({"bitRate":"8M"})")};
    c.appParams["com.example"] = {true, config::JsonValue::parse(R"({"k":"v"})")};
    c.migrations = config::JsonValue::parse(R"({"inputModeDefaults":true})");
    c.ui.uiFont = "Noto Sans CJK";
    c.update.lastCheckedAt = 5;
    c.access.passwordHash = "ab";
    c.access.salt = "cd";
    c.externalControl = {true, 8123};
    c.window = config::WindowGeometry{1280, 800, -10, 20};
    auto path = dir / "config.json";
    ASSERT_TRUE(config::save_config_to(path, c).has_value());
    const std::string bytes = slurp(path);
    auto back = config::load_config_from(path);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c);
    EXPECT_EQ(config::config_file_bytes(*back), bytes);
    EXPECT_NE(bytes.find("\"测试机\""), std::string::npos) << "non-ASCII must be written as UTF-8";
    EXPECT_NE(bytes.find("\"connectionId\": \"10.0.0.5:5555\""), std::string::npos);
    EXPECT_NE(bytes.find("\"lastPort\": 8123"), std::string::npos);
    EXPECT_NE(bytes.find("1e-7"), std::string::npos);
    EXPECT_NE(bytes.find("\"z\": 1.5"), std::string::npos);
    EXPECT_NE(bytes.back(), '\n');
}

// Text that is not valid UTF-8 (a device name taken from a tool's output, say) must not make the
// saved file unreadable at the next start: such bytes are written as U+FFFD.
TEST(ConfigFile, InvalidUtf8IsWrittenAsReplacementCharacters) {
    TempDir dir;
    AppConfig c = AppConfig::fresh();
    c.devices = {config::Device{"d1", "Pixel \xFF\xC3(", "usb", "S1", "", 0, {}}};
    c.deviceList.manualOrder = {"d1"};
    c.defaults = config::JsonValue::object({{"k\xE2\x82", "ok"}});
    auto path = dir / "config.json";
    ASSERT_TRUE(config::save_config_to(path, c).has_value());
    auto back = config::load_config_from(path);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->devices.at(0).alias, "Pixel \xEF\xBF\xBD\xEF\xBF\xBD(");
    EXPECT_EQ(back->defaults, config::JsonValue::object({{"k\xEF\xBF\xBD", "ok"}}));
    // Valid text, non-ASCII included, is written unchanged.
    EXPECT_NE(config::dump_compact(config::JsonValue("设备 \xF0\x9F\x98\x80"))
                  .find("设备 \xF0\x9F\x98\x80"),
              std::string::npos);
}

// Keys that differ only in broken sequences are written alike. Written twice, the next load
// would keep one of them and the save after it would write other bytes; so only the first is
// written, in every kind of object the file holds, and the file reads back as it was written.
TEST(ConfigFile, KeysWrittenAlikeAreWrittenOnce) {
    TempDir dir;
    AppConfig c = AppConfig::fresh();
    c.overrides["d\x80"] = {true, config::JsonValue::object({{"bitRate", "8M"}})};
    c.overrides["d\x81"] = {false, config::JsonValue::object({{"bitRate", "2M"}})};
    c.migrations = config::JsonValue::object({{"r\r\x80", config::JsonValue::array()},
                                              {"r\r\x81", 0},
                                              {"r\r\xEF\xBF\xBD", 1},
                                              {"kept", true}});
    c.defaults = config::JsonValue::object(
        {{"nested", config::JsonValue::object({{"k\xE2\x82", 1}, {"k\xE2", 2}})}});
    auto path = dir / "config.json";
    ASSERT_TRUE(config::save_config_to(path, c).has_value());
    const std::string bytes = slurp(path);
    auto back = config::load_config_from(path);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(config::config_file_bytes(*back), bytes);

    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(back->migrations, config::JsonValue::object(
                                    {{"r\r" + fffd, config::JsonValue::array()}, {"kept", true}}));
    EXPECT_EQ(back->defaults, config::JsonValue::object(
                                  {{"nested", config::JsonValue::object({{"k" + fffd, 1}})}}));
    ASSERT_EQ(back->overrides.size(), 1u);
    EXPECT_TRUE(back->overrides.at("d" + fffd).enabled);
}

TEST(ConfigFile, SaveMakesAnExistingFileOwnerOnly) {
    TempDir dir;
    auto path = dir / "config.json";
    spit(path, "{}");
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    ASSERT_TRUE(config::save_config_to(path, AppConfig::fresh()).has_value());
    EXPECT_EQ(tests::mode_of(path), 0600u);
}

TEST(ConfigFile, LoadNormalisesWithoutWriting) {
    TempDir dir;
    auto path = dir / "config.json";
    const std::string text = R"({"devices":[],"ui":{"language":"EN"},"extra":1})";
    spit(path, text);
    auto r = config::load_config_from(path);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->schemaVersion, 1u);
    EXPECT_EQ(r->ui.language, "system");
    EXPECT_EQ(slurp(path), text);
    // The next save writes the normalised values and drops the unknown key.
    ASSERT_TRUE(config::save_config_to(path, *r).has_value());
    EXPECT_EQ(slurp(path), config::config_file_bytes(*r));
    EXPECT_EQ(slurp(path).find("extra"), std::string::npos);
    EXPECT_NE(slurp(path).find("\"schemaVersion\": 1,"), std::string::npos);
}

struct BadFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string error_prefix;
};

class UnreadableFile : public testing::TestWithParam<BadFile> {};

// A file that fails to load stays as it is, and the first save moves it aside before writing.
TEST_P(UnreadableFile, IsKeptAndMovedAsideByTheNextSave) {
    tests::log_folder();
    TempDir dir;
    auto path = dir / "config.json";
    GetParam().make(path);
    const bool is_link = std::filesystem::is_symlink(std::filesystem::symlink_status(path));
    const std::string before = is_link ? std::string() : slurp(path);

    auto r = config::load_config_from(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(GetParam().error_prefix)) << r.error();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(aside_files(dir.path()).empty())
        << "the load itself must not move or write anything";
    if (!is_link) {
        EXPECT_EQ(slurp(path), before);
    }

    ASSERT_TRUE(config::save_config_to(path, AppConfig::fresh()).has_value());
    EXPECT_EQ(slurp(path), golden());
    auto aside = aside_files(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    if (!is_link) {
        EXPECT_EQ(slurp(aside[0]), before);
    }
    EXPECT_NE(tests::all_log_text().find("无法读取的配置文件已移至 " + aside[0].string()),
              std::string::npos);

    // Only the first save moves anything.
    ASSERT_TRUE(config::save_config_to(path, AppConfig::fresh()).has_value());
    EXPECT_EQ(aside_files(dir.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableFile,
    testing::Values(
        BadFile{"empty_object", [](const auto& p) { spit(p, "{}"); },
                "missing field `devices` at line 1 column 2"},
        BadFile{"empty", [](const auto& p) { spit(p, ""); }, "EOF while parsing a value"},
        BadFile{"byte_order_mark", [](const auto& p) { spit(p, "\xEF\xBB\xBF{\"devices\":[]}"); },
                "expected value"},
        BadFile{"not_utf8", [](const auto& p) { spit(p, "{\"devices\":[],\"x\":\"\xFF\"}"); },
                "stream did not contain valid UTF-8"},
        BadFile{"strict_field",
                [](const auto& p) { spit(p, R"({"devices":[],"update":{"autoCheck":"no"}})"); },
                "invalid type: string"},
        BadFile{"folder_in_its_place", [](const auto& p) { std::filesystem::create_directory(p); },
                "Is a directory"},
        BadFile{"metadata_unreadable",
                [](const auto& p) { std::filesystem::create_symlink(p.filename(), p); },
                "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
