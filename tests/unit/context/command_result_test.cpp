#include "context/command_result.hpp"
#include "context/not_built.hpp"

#include <gtest/gtest.h>

namespace {

using app::CommandError;
using app_update::AppUpdateError;
using ui_message::UserError;

struct PageCase {
    const char* name;
    CommandError error;
    const char* page;
};

TEST(CommandError, EachFormReachesThePageAsItsOwnValue) {
    const std::vector<PageCase> cases{
        {"user_error_members_by_key",
         UserError::make("device.invalid").with_params({{"b", 1}, {"a", 2}}).with_detail("x"),
         R"({"code":"device.invalid","detail":"x","params":{"a":2,"b":1}})"},
        {"user_error_code_only", UserError::make("proxy.duplicate"),
         R"({"code":"proxy.duplicate"})"},
        {"plain_text", std::string("本地控制服务未运行"), R"("本地控制服务未运行")"},
        {"app_update_error_kind_first", AppUpdateError::no_asset("没有更新包"),
         R"({"kind":"noAsset","message":"没有更新包"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::page_value(c.error).dump(), c.page) << c.name;
}

TEST(NotBuilt, FollowsTheErrorFormOfItsCommand) {
    EXPECT_EQ(CommandError(app::not_built<UserError>("open_app")).dump(),
              R"({"code":"error.internal","detail":"功能尚未提供：open_app"})");
    EXPECT_EQ(app::not_built<std::string>("scrcpy 版本兼容检查"),
              "功能尚未提供：scrcpy 版本兼容检查");
    EXPECT_EQ(app::not_built<AppUpdateError>("apply_app_update", "write"),
              AppUpdateError::write("功能尚未提供：apply_app_update"));
}

}  // namespace
