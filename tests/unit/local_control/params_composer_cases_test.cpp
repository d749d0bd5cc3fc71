// The parameter builder against the case table the front end's composer runs too
// (frontend/src/shared/params/compose.test.ts): both must give every case's exact list.
#include "local_control/params.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using local_control::params::Json;

Json load_table() {
    const auto path = std::filesystem::path(PW_SOURCE_DIR) / "tests/fixtures/composer_cases.json";
    const std::string bytes = tests::slurp(path);
    EXPECT_FALSE(bytes.empty()) << "cannot read " << path;
    return bytes.empty() ? Json::object() : Json::parse(bytes);
}

// The saved configuration a case describes, as the configuration file would load it.
config::AppConfig config_of(const Json& c, const std::string& device_id) {
    auto cfg = config::AppConfig::fresh();
    cfg.defaults = c.at("defaults");
    if (const auto o = c.find("override"); o != c.end()) {
        config::OverrideEntry entry;
        entry.enabled = o->at("enabled").get<bool>();
        entry.values = o->at("values");
        cfg.overrides[device_id] = std::move(entry);
    }
    cfg.migrations = c.value("migrations", Json::object());
    return cfg;
}

TEST(ParamsComposerCases, EveryCaseGivesTheComposersExactList) {
    const Json table = load_table();
    ASSERT_TRUE(table.contains("cases"));
    const std::string device_id = table.at("deviceId").get<std::string>();
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& c : table.at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        SCOPED_TRACE(name);
        const auto expected = c.at("args").get<std::vector<std::string>>();
        EXPECT_EQ(local_control::params::device_args(config_of(c, device_id), device_id), expected)
            << "case: " << name;
    }
}

// Another device's override never reaches this one.
TEST(ParamsComposerCases, OverridesOfOtherDevicesAreIgnored) {
    const Json table = load_table();
    ASSERT_TRUE(table.contains("cases"));
    const std::string id = table.at("deviceId").get<std::string>();
    for (const auto& c : table.at("cases")) {
        if (!c.contains("override") || !c.at("override").at("enabled").get<bool>()) continue;
        SCOPED_TRACE(c.at("name").get<std::string>());
        auto cfg = config_of(c, "another-device");
        auto alone = config_of(c, "another-device");
        alone.overrides.clear();
        EXPECT_EQ(local_control::params::device_args(cfg, id),
                  local_control::params::device_args(alone, id));
    }
}

}  // namespace
