#include "app/window_commands.hpp"
#include "app/instance.hpp"
#include "app/tray.hpp"
#include "app_test_env.hpp"
#include "support/fake_opener.hpp"

#include <gtest/gtest.h>

namespace {

class FakeOpener : public tests::FakeOpener {
  protected:
    void SetUp() override {
        app_tests::reset_flags();
        tests::FakeOpener::SetUp();
    }
};

}  // namespace

TEST_F(FakeOpener, ExternalLinks) {
    EXPECT_TRUE(app::open_external_link("license")->is_null());
    EXPECT_EQ(recorded(), (std::vector<std::string>{std::string(app::kExternalLinks[1].second)}));

    auto unknown = app::open_external_link("Repo");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(
        unknown.error().dump(),
        R"({"code":"link.unknown","detail":"未知的链接标识「Repo」（可用：repo / license / website）"})");

    shell::set_opener({(dir.path() / "no-such-opener").string()});
    auto failed = app::open_external_link("repo");
    ASSERT_FALSE(failed);
    EXPECT_EQ(app::page_value(failed.error())["code"], "link.openFailed");
    EXPECT_TRUE(app::page_value(failed.error())["detail"].get<std::string>().starts_with(
        "系统未能交给默认处理器（"));
}

TEST_F(FakeOpener, LogFolderIsCreatedThenOpened) {
    auto f = app_tests::make_fixture(dir.path() / "data");
    app_tests::LogMark mark;
    EXPECT_TRUE(app::open_log_dir(f.handle)->is_null());
    const auto logs = dir.path() / "data" / "Panelwright2" / "logs";
    EXPECT_TRUE(std::filesystem::is_directory(logs));
    EXPECT_EQ(recorded(), (std::vector<std::string>{logs.string()}));
    EXPECT_TRUE(mark.since().empty());

    // Something in the way of the folder (here a dangling link) is the system's own error text.
    std::filesystem::remove_all(logs);
    std::filesystem::create_symlink(dir.path() / "gone", logs);
    auto blocked = app::open_log_dir(f.handle);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), app::CommandError("File exists (os error 17)"));

    f.shell->set_data_dir(std::nullopt);
    auto r = app::open_log_dir(f.handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), app::CommandError("no per-user data directory"));
}

TEST_F(FakeOpener, BringToFrontAndMarkExiting) {
    auto f = app_tests::make_fixture(dir.path());
    tray::USER_HIDDEN.store(true);
    app_tests::LogMark mark;
    EXPECT_TRUE(app::bring_main_window_to_front(f.handle)->is_null());
    EXPECT_FALSE(f.shell->window("main")->visible);
    EXPECT_EQ(mark.since(),
              (std::vector<std::string>{
                  "[INFO] [app] 主窗口已收进托盘（最后一个设备已断开），跳过前台化"}));

    tray::USER_HIDDEN.store(false);
    EXPECT_TRUE(app::bring_main_window_to_front(f.handle)->is_null());
    EXPECT_TRUE(f.shell->window("main")->visible);

    f.shell->close_window("main");
    EXPECT_EQ(app::bring_main_window_to_front(f.handle).error(), app::CommandError("未找到主窗口"));

    app_tests::LogMark exiting;
    app::mark_app_exiting();
    app::mark_app_exiting();
    EXPECT_TRUE(instance::EXITING.load());
    EXPECT_EQ(exiting.since(), (std::vector<std::string>{"[INFO] [app] 关闭请求：按直接退出处理",
                                                         "[INFO] [app] 关闭请求：按直接退出处理"}));
}
