#include "app/tray.hpp"
#include "app_test_env.hpp"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;

TEST(TrayIconSize, TargetAndPick) {
    struct Case {
        std::optional<double> scale;
        std::uint32_t target;
        std::uint32_t picked;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 16, 16},
                                           {1.0, 16, 16},
                                           {1.25, 20, 20},
                                           {1.5, 24, 24},
                                           {2.0, 32, 32},
                                           {3.5, 56, 48},
                                           {0.5, 16, 16},
                                           {5.0, 64, 64},
                                           {1.125, 18, 16},
                                           {1.15625, 19, 20}}) {
        const auto t = tray::target_icon_size(c.scale);
        EXPECT_EQ(t, c.target) << (c.scale ? *c.scale : -1);
        EXPECT_EQ(tray::pick_icon_size(t), c.picked) << t;
    }
    for (const auto& [target, side] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {16, 16}, {18, 16}, {30, 28}, {44, 40}, {56, 48}, {60, 64}, {64, 64}})
        EXPECT_EQ(tray::pick_icon_size(target), side) << target;
}

class TrayCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        app_tests::reset_flags();
        f = app_tests::make_fixture(dir.path());
    }
    void TearDown() override {
        app_tests::reset_seams();
        app_tests::reset_flags();
    }
    app_tests::TempDir dir;
    app_tests::Fixture f;
};

TEST_F(TrayCommands, WithoutAnIcon) {
    EXPECT_EQ(*tray::get_tray_status(f.handle), nlohmann::ordered_json(false));

    app_tests::LogMark mark;
    EXPECT_EQ(tray::set_tray_icon_style(f.handle, "white").error(),
              app::CommandError("托盘不可用"));
    EXPECT_TRUE(mark.since().empty());
    EXPECT_EQ(tray::set_tray_icon_style(f.handle, "purple").error(),
              app::CommandError("托盘不可用"));
    EXPECT_EQ(mark.since(), (Lines{R"([WARN] [tray] 未知托盘图标样式 "purple"，按彩色处理)"}));
    app_tests::LogMark escaped;
    (void)tray::set_tray_icon_style(f.handle, std::string("a\"b\0\x1b", 5));
    EXPECT_EQ(escaped.since(),
              (Lines{R"([WARN] [tray] 未知托盘图标样式 "a\"b\0\u{1b}"，按彩色处理)"}));

    EXPECT_EQ(tray::set_tray_menu_labels(f.handle, "   ", "退出").error(),
              app::CommandError("托盘菜单文案不能为空"));
    EXPECT_EQ(tray::set_tray_menu_labels(f.handle, "显示", "\t").error(),
              app::CommandError("托盘菜单文案不能为空"));
    // Full-width and no-break spaces are white space too.
    EXPECT_EQ(tray::set_tray_menu_labels(f.handle, "\u3000\u00a0", "退出").error(),
              app::CommandError("托盘菜单文案不能为空"));
    EXPECT_TRUE(tray::set_tray_menu_labels(f.handle, "显示", "退出")->is_null());
}

TEST_F(TrayCommands, HiddenFlagLogsEveryCall) {
    app_tests::LogMark mark;
    tray::set_tray_hidden(true);
    tray::set_tray_hidden(true);
    EXPECT_TRUE(tray::USER_HIDDEN.load());
    tray::set_tray_hidden(false);
    EXPECT_FALSE(tray::USER_HIDDEN.load());
    EXPECT_EQ(mark.since(), (Lines{"[INFO] [app] 主窗口已收进托盘", "[INFO] [app] 主窗口已收进托盘",
                                   "[INFO] [app] 主窗口隐藏状态已清除"}));
}

TEST_F(TrayCommands, WithAnIconTheImageIsChosenByScaleAndDecoded) {
    f.handle.tray()->icon = app::TrayIcon{};
    f.handle.tray()->installed = true;
    auto m = f.shell->primary_monitor().value();
    m.scale_factor = 2.0;
    f.shell->set_monitors({m});
    std::vector<std::pair<std::string, std::uint32_t>> asked;
    app_tests::with_seams([&](app::Seams& s) {
        s.tray_icons = [&](const std::string& style, std::uint32_t side) {
            asked.emplace_back(style, side);
            // A PNG signature and header chunk of side x side.
            std::vector<std::uint8_t> png{0x89, 'P',  'N',  'G',
                                          '\r', '\n', 0x1a, '\n',
                                          0,    0,    0,    13,
                                          'I',  'H',  'D',  'R',
                                          0,    0,    0,    static_cast<std::uint8_t>(side),
                                          0,    0,    0,    static_cast<std::uint8_t>(side),
                                          8,    6,    0,    0,
                                          0,    0,    0,    0,
                                          0};
            return png;
        };
    });
    EXPECT_EQ(*tray::get_tray_status(f.handle), nlohmann::ordered_json(true));
    app_tests::LogMark mark;
    auto r = tray::set_tray_icon_style(f.handle, "black");
    // The fake shell has no tray, so setting the image is refused after the choice was made.
    EXPECT_EQ(r.error(), app::CommandError("切换托盘图标失败：tray unavailable"));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint32_t>>{{"black", 32}}));
    EXPECT_EQ(mark.since(), (Lines{"[INFO] [tray] 托盘图标取 32px 原生层（目标 32px）"}));

    app_tests::with_seams([&](app::Seams& s) {
        s.tray_icons = [](const std::string&, std::uint32_t) {
            return std::vector<std::uint8_t>{1, 2, 3};
        };
    });
    EXPECT_EQ(tray::set_tray_icon_style(f.handle, "white").error(),
              app::CommandError("解码白色托盘图标失败：不是 PNG 图像"));
    EXPECT_EQ(tray::set_tray_menu_labels(f.handle, " 显示 ", "退出").error(),
              app::CommandError("更新托盘菜单失败：tray unavailable"));
}
