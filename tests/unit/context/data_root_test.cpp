#include "context/data_root.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using config::AppConfig;
using tests::spit;
using tests::TempDir;

TEST(ConfigFile, DataRootAndPath) {
    auto shell = std::make_shared<tests::FakeShell>(std::filesystem::path("/home/u/.local/share"));
    app::AppHandle handle(shell);
    EXPECT_EQ(config::app_data_root(handle).value(),
              std::filesystem::path("/home/u/.local/share/Panelwright2"));
    EXPECT_EQ(config::config_path(handle).value(),
              std::filesystem::path("/home/u/.local/share/Panelwright2/config.json"));
    shell->set_data_dir(std::nullopt);
    EXPECT_EQ(config::config_path(handle).error(), "no per-user data directory");
}

TEST(ConfigFile, SaveToDiskLogsFailureAndReturnsBareText) {
    tests::log_folder();
    TempDir dir;
    spit(dir / "Panelwright2", "a file where the folder should be");
    auto shell = std::make_shared<tests::FakeShell>(dir.path());
    app::AppHandle handle(shell);
    auto r = config::save_config_to_disk(handle, AppConfig::fresh());
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().starts_with("写入配置失败"));
    EXPECT_NE(tests::all_log_text().find("[ERROR] [config] 写入配置失败：" + r.error()),
              std::string::npos);
}
