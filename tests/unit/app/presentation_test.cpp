#include "app/presentation.hpp"
#include "app/instance.hpp"
#include "app/lifecycle.hpp"
#include "app/tray.hpp"
#include "app_test_env.hpp"

#include <gtest/gtest.h>

#include <thread>

using app_tests::Fixture;
using Lines = std::vector<std::string>;

namespace {

class Presentation : public ::testing::Test {
  protected:
    void SetUp() override {
        app_tests::reset_flags();
        f = app_tests::make_fixture(dir.path());
    }
    void TearDown() override { app_tests::reset_flags(); }
    tests::FakeWindow& main() { return *f.shell->window("main"); }

    app_tests::TempDir dir;
    Fixture f;
};

}  // namespace

TEST_F(Presentation, FocusAtFirstTry) {
    app_tests::LogMark mark;
    ASSERT_TRUE(app::present_main_window(f.handle, "再次启动"));
    EXPECT_TRUE(main().visible);
    EXPECT_TRUE(main().focused);
    EXPECT_FALSE(main().always_on_top);
    EXPECT_EQ(mark.since(),
              (Lines{"[INFO] [app] 主窗口前台化（再次启动）：focused=true，置顶兜底=false"}));
    EXPECT_EQ(f.shell->calls(),
              (Lines{"show_window main", "unminimize_window main", "focus_window main"}));
}

TEST_F(Presentation, FocusOnlyThroughAlwaysOnTopAndTheWindowIsNotLeftOnTop) {
    f.shell->set_focus_needs_on_top(true);
    main().minimized = true;
    app_tests::LogMark mark;
    ASSERT_TRUE(app::present_main_window(f.handle, "最后一个设备已断开"));
    EXPECT_TRUE(main().focused);
    EXPECT_FALSE(main().minimized);
    EXPECT_FALSE(main().always_on_top);
    EXPECT_EQ(
        mark.since(),
        (Lines{"[INFO] [app] 主窗口前台化（最后一个设备已断开）：focused=true，置顶兜底=true"}));
    EXPECT_EQ(f.shell->calls(), (Lines{"show_window main", "unminimize_window main",
                                       "focus_window main", "set_always_on_top main true",
                                       "focus_window main", "set_always_on_top main false"}));
}

TEST_F(Presentation, FromTheTrayLogsTheRestoreAndClearsTheFlag) {
    tray::USER_HIDDEN.store(true);
    app_tests::LogMark mark;
    ASSERT_TRUE(app::present_main_window(f.handle, "再次启动"));
    EXPECT_FALSE(tray::USER_HIDDEN.load());
    auto lines = mark.since();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[INFO] [app] 主窗口从托盘恢复（再次启动）");
}

TEST_F(Presentation, FailuresOfShowAndLookup) {
    tray::USER_HIDDEN.store(true);
    f.shell->fail_window_ops("main", "broken");
    auto r = app::present_main_window(f.handle, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "显示主窗口失败：broken");
    EXPECT_TRUE(tray::USER_HIDDEN.load()) << "a window that was not shown keeps the tray flag";

    f.shell->close_window("main");
    r = app::present_main_window(f.handle, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "未找到主窗口");
}

TEST_F(Presentation, RevealFallbackCases) {
    struct Case {
        const char* name;
        bool visible;
        bool tray_hidden;
        const char* failure;  // window operations fail with this
        bool expect_visible;
        Lines expect_log;
    };
    const std::vector<Case> cases{
        {"already_visible", true, false, nullptr, true, {}},
        {"hidden_to_tray", false, true, nullptr, false, {}},
        {"not_shown_yet",
         false,
         false,
         nullptr,
         true,
         {"[WARN] [app] "
          "前端未在期限内显示窗口（启动后仍未显示窗口），改由兜底显示（is_visible=Ok(false)）"}},
        {"query_fails",
         false,
         false,
         "gone",
         false,
         {"[WARN] [app] "
          "前端未在期限内显示窗口（启动后仍未显示窗口），改由兜底显示（is_visible=Err(gone)）",
          "[WARN] [app] 兜底显示窗口失败：gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_tests::reset_flags();
        auto fx = app_tests::make_fixture(dir.path());
        fx.shell->window("main")->visible = c.visible;
        tray::USER_HIDDEN.store(c.tray_hidden);
        if (c.failure) fx.shell->fail_window_ops("main", c.failure);
        app_tests::LogMark mark;
        app::reveal_if_hidden(fx.handle, "启动后仍未显示窗口");
        EXPECT_EQ(fx.shell->window("main")->visible, c.expect_visible);
        EXPECT_EQ(mark.since(), c.expect_log);
        EXPECT_EQ(tray::USER_HIDDEN.load(), c.tray_hidden)
            << "the fallback leaves the tray flag alone";
        EXPECT_FALSE(fx.shell->window("main")->focused) << "the fallback only shows";
    }
}

TEST_F(Presentation, EveryFinishedPageLoadArmsAFallbackForTheMainWindow) {
    app::on_page_load_finished(f.handle, "controller-42-1");
    EXPECT_TRUE(app_tests::eventually([&] { return f.shell->window("main")->visible; }));
}

TEST_F(Presentation, SecondLaunchWhileExitingIsIgnored) {
    instance::EXITING.store(true);
    app_tests::LogMark mark;
    app::on_second_launch(f.handle, {"/usr/bin/panelwright"}, "/tmp");
    // The decision is made before the call returns: no presenter was started.
    EXPECT_EQ(f.handle.lifecycle()->presenters().started(), 0u);
    EXPECT_EQ(mark.since(), (Lines{"[INFO] [app] 再次启动：首个实例正在退出，忽略本次激活"}));
    EXPECT_FALSE(main().visible);
}

TEST_F(Presentation, SecondLaunchWaitsForTheFrontEndThenPresents) {
    app_tests::LogMark mark;
    std::thread front_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        f.shell->show_window("main");
    });
    instance::run_second_launch_presenter(f.handle, {"/usr/bin/panelwright", "a \"b\"\\c\n"},
                                          "/home/u");
    front_end.join();
    EXPECT_TRUE(main().focused);
    EXPECT_EQ(
        mark.since(),
        (Lines{
            R"([INFO] [app] 再次启动：启动参数 ["/usr/bin/panelwright", "a \"b\"\\c\n"]，工作目录 /home/u)",
            "[INFO] [app] 再次启动：主窗口尚未显示，等界面就绪后再呈现",
            "[INFO] [app] 主窗口前台化（再次启动）：focused=true，置顶兜底=false"}));
}

TEST_F(Presentation, SecondLaunchPresentsAfterThePollsEvenWhenTheFrontEndNeverShows) {
    instance::run_second_launch_presenter(f.handle, {"p"}, "/");
    EXPECT_TRUE(main().visible);
}

TEST_F(Presentation, SecondLaunchFromTheTrayPresentsAtOnce) {
    tray::USER_HIDDEN.store(true);
    app_tests::LogMark mark;
    instance::run_second_launch_presenter(f.handle, {"p"}, "/");
    auto lines = mark.since();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "[INFO] [app] 再次启动：主窗口已收进托盘，立即呈现");
    EXPECT_EQ(lines[2], "[INFO] [app] 主窗口从托盘恢复（再次启动）");
    EXPECT_TRUE(main().visible);
    EXPECT_FALSE(tray::USER_HIDDEN.load());
}

TEST_F(Presentation, SecondLaunchWithoutMainWindowGivesUp) {
    f.shell->close_window("main");
    app_tests::LogMark mark;
    instance::run_second_launch_presenter(f.handle, {"p"}, "/");
    EXPECT_EQ(mark.since(), (Lines{"[WARN] [app] 再次启动：未找到主窗口，无法呈现"}));
}

namespace {

// A shell whose window answers visible, while the quit flow begins at that very moment.
class QuitDuringVisibilityQuery : public tests::FakeShell {
  public:
    using tests::FakeShell::FakeShell;
    std::expected<bool, std::string> is_visible(const std::string& label) override {
        instance::EXITING.store(true);
        return tests::FakeShell::is_visible(label);
    }
};

}  // namespace

TEST_F(Presentation, SecondLaunchLeavesAVisibleWindowAloneWhenTheQuitBeganMeanwhile) {
    auto shell = std::make_shared<QuitDuringVisibilityQuery>(dir.path());
    app::WindowSpec spec;
    spec.label = "main";
    shell->add_window(spec, true);
    app::AppHandle handle(shell);
    app_tests::LogMark mark;
    instance::run_second_launch_presenter(handle, {"p"}, "/");
    EXPECT_FALSE(shell->window("main")->focused) << "presented although the program is quitting";
    EXPECT_EQ(mark.since(), (Lines{R"([INFO] [app] 再次启动：启动参数 ["p"]，工作目录 /)"}));
}
