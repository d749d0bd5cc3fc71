// The two configuration commands of the front end.
#include "app/config_commands.hpp"
#include "foundation/config_file.hpp"
#include "foundation/config_json.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "local_control/runtime.hpp"
#include "support/config_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using config::AppConfig;
using tests::slurp;
using tests::TempDir;
using ui_message::UserError;

using Fixture = tests::ConfigFixture;

AppConfig with_device() {
    return tests::config_with_device();
}

TEST(GetConfig, CompactWrittenFormInOrder) {
    AppConfig c = with_device();
    Fixture f(c);
    auto text = config::get_config_text(f.handle);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, config::dump_compact(config::to_json(c)));
    EXPECT_TRUE(text->starts_with(R"({"schemaVersion":1,"scrcpyDir":null,"devices":[{"id":"d1",)"));
    EXPECT_NE(text->find(R"("connectionId":"S1")"), std::string::npos);
    EXPECT_NE(text->find(R"("externalControl":{"orvoEnabled":false},)"), std::string::npos);
    auto json = config::get_config_command(f.handle);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->size(), 17u);
}

// What the page sends: its idea of the whole configuration, back-end sections included.
nlohmann::json page_config() {
    AppConfig p = with_device();
    p.schemaVersion = 9;
    p.scrcpyDir = "/elsewhere";
    p.devices.push_back(config::Device{"d2", "Ghost", "usb", "S2", "", 0, {}});
    p.deviceList.revision = 99;
    p.deviceList.sortMode = "name";
    p.channels.proxies = {};
    p.window = config::WindowGeometry{1, 2, 3, 4};
    p.externalControl = {true, 4444};
    p.defaults = config::JsonValue::object({{"bitRate", "4M"}});
    p.overrides["d1"] = {true, config::JsonValue::object()};
    p.overrides["d2"] = {true, config::JsonValue::object()};
    p.appParams["pkg.off"] = {false, config::JsonValue::object()};
    p.appParams["pkg.on"] = {true, config::JsonValue::object({{"a", 1}})};
    p.ui.language = "klingon";
    p.tray.iconStyle = "pink";
    p.access.passwordHash = " AB ";
    p.access.salt = "CD";
    p.controller.enabled = {"home", "home"};
    p.logging.retention = "7d";
    return nlohmann::json::parse(config::dump_compact(config::to_json(p)));
}

TEST(SaveConfig, TakesOnlyTheFrontEndSections) {
    tests::log_folder();
    AppConfig start = with_device();
    start.externalControl.lastPort = 8123;
    Fixture f(start);
    auto lc = std::make_shared<local_control::LocalControlRuntime>();
    f.handle.register_local_control(lc);

    auto r = config::save_config_command(f.handle, page_config());
    ASSERT_TRUE(r.has_value()) << r.error();
    const AppConfig m = f.memory();
    // Kept from memory.
    EXPECT_EQ(m.schemaVersion, 1u);
    EXPECT_FALSE(m.scrcpyDir);
    EXPECT_EQ(m.devices, start.devices);
    EXPECT_EQ(m.deviceList, start.deviceList);
    EXPECT_EQ(m.channels, start.channels);
    EXPECT_FALSE(m.window);
    EXPECT_EQ(m.externalControl.lastPort, 8123);
    // Taken from the page.
    EXPECT_TRUE(m.externalControl.orvoEnabled);
    EXPECT_EQ(m.defaults, config::JsonValue::object({{"bitRate", "4M"}}));
    EXPECT_EQ(m.overrides.size(), 1u);
    EXPECT_TRUE(m.overrides.contains("d1"));
    EXPECT_EQ(m.appParams.size(), 1u);
    EXPECT_EQ(m.ui.language, "klingon") << "ui is stored as sent";
    EXPECT_EQ(m.tray.iconStyle, "color");
    EXPECT_EQ(m.access.passwordHash, "ab");
    EXPECT_EQ(m.controller.enabled, std::vector<std::string>{"home"});
    EXPECT_EQ(config::read_config_text(slurp(f.file)).value(), m);

    // The local control service follows the saved flag on its own task; this runtime knows no
    // credential location, so its start ends in "error" at once.
    auto status = [&] { return lc->status().value("status", std::string()); };
    for (int k = 0; k < 2000 && status() != "error"; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lc->status().dump(), R"({"status":"error","message":"无法确定本地控制凭据位置。"})");
}

TEST(SaveConfig, BadArgumentAndFailedWrite) {
    tests::log_folder();
    Fixture f(with_device());
    logger::LogSink* sink = logger::SINK.get();
    ASSERT_NE(sink, nullptr);
    sink->set_keep_days(7);
    auto bad = config::save_config_command(f.handle, nlohmann::json::object());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(),
              "invalid args `config` for command `save_config`: missing field `devices`");

    const AppConfig before = f.memory();
    fs_atomic::set_fault_hook(
        [](fs_atomic::Step s, const std::filesystem::path&) -> std::optional<int> {
            return s == fs_atomic::Step::Write ? std::optional<int>(ENOSPC) : std::nullopt;
        });
    auto page = page_config();
    page["logging"]["retention"] = "forever";
    auto failed = config::save_config_command(f.handle, page);
    fs_atomic::set_fault_hook({});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), fs_atomic::os_error_text(ENOSPC));
    // The retention of a failed save is not applied.
    EXPECT_EQ(sink->keep_days(), 7u);

    EXPECT_EQ(f.memory(), before);
    EXPECT_EQ(config::get_config_text(f.handle).value(),
              config::dump_compact(config::to_json(before)));
}

TEST(SaveConfig, RetentionChangeIsAppliedAndLoggedOnce) {
    tests::log_folder();
    Fixture f(with_device());
    logger::LogSink* sink = logger::SINK.get();
    ASSERT_NE(sink, nullptr);
    auto save_with = [&](const char* retention) {
        auto j = page_config();
        j["logging"]["retention"] = retention;
        ASSERT_TRUE(config::save_config_command(f.handle, j).has_value());
    };
    auto count = [](const std::string& needle) {
        std::string all = tests::all_log_text();
        std::size_t n = 0;
        for (auto p = all.find(needle); p != std::string::npos; p = all.find(needle, p + 1)) ++n;
        return n;
    };
    sink->set_keep_days(7);
    const auto forever0 = count("日志保留策略改为「永久保留」");
    const auto thirty0 = count("日志保留策略改为「保留 30 天」");
    save_with("forever");
    EXPECT_EQ(sink->keep_days(), std::nullopt);
    save_with("30d");
    save_with("30d");
    EXPECT_EQ(sink->keep_days(), 30u);
    EXPECT_EQ(count("日志保留策略改为「永久保留」"), forever0 + 1);
    EXPECT_EQ(count("日志保留策略改为「保留 30 天」"), thirty0 + 1);
    sink->set_keep_days(7);
}

}  // namespace
