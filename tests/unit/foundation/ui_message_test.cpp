// JSON forms of user errors, notices and channel views.
#include "foundation/ui_message.hpp"

#include <gtest/gtest.h>

namespace {

using ui_message::ChannelView;
using ui_message::UserError;
using ui_message::UserMessage;

TEST(UserErrorJson, PayloadAndRejectionForms) {
    struct Case {
        const char* name;
        UserError error;
        std::string payload;
        std::string rejection;
    };
    const Case cases[] = {
        {"code_only", UserError::make("device.notFound"), R"({"code":"device.notFound"})",
         R"({"code":"device.notFound"})"},
        {"from_text", UserError::from("磁盘已满"),
         R"({"code":"error.internal","detail":"磁盘已满"})",
         R"({"code":"error.internal","detail":"磁盘已满"})"},
        {"empty_detail", UserError::make("x.y").with_detail(""), R"({"code":"x.y","detail":""})",
         R"({"code":"x.y","detail":""})"},
        {"params_and_detail",
         UserError::make("a.b").with_detail("d").with_params(
             nlohmann::ordered_json::object({{"z", 1}, {"a", 2}})),
         R"({"code":"a.b","params":{"z":1,"a":2},"detail":"d"})",
         R"({"code":"a.b","detail":"d","params":{"a":2,"z":1}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_json().dump(), c.payload) << c.name;
        EXPECT_EQ(c.error.to_ipc_error().dump(), c.rejection) << c.name;
    }
}

// Parameters may hold text from outside (device names, tool output) that is not valid UTF-8;
// building the rejection value must still work and keep the bytes.
TEST(UserErrorJson, RejectionOfParamsWithInvalidUtf8DoesNotFail) {
    const std::string raw = "Pixel \xFF\xFE";
    auto e = UserError::make("device.notFound")
                 .with_params(nlohmann::ordered_json::object({{"name", raw}, {"a", 1}}));
    nlohmann::json rejected;
    ASSERT_NO_THROW(rejected = e.to_ipc_error());
    EXPECT_EQ(rejected["params"]["name"].get<std::string>(), raw);
    EXPECT_EQ(rejected["params"].begin().key(), "a");

    nlohmann::json notice, channel;
    ASSERT_NO_THROW(notice = UserMessage::make("m").with_params({{"name", raw}}));
    EXPECT_EQ(notice["params"]["name"].get<std::string>(), raw);
    ASSERT_NO_THROW(channel = ChannelView::proxy("https://p.example/" + raw));
    EXPECT_EQ(channel["url"].get<std::string>(), "https://p.example/" + raw);
}

TEST(UserErrorJson, SecondDetailReplacesFirst) {
    auto e = UserError::make("c").with_detail("one").with_detail("two");
    EXPECT_EQ(e.detail, "two");
}

TEST(UserMessageJson, Forms) {
    EXPECT_EQ(UserMessage::make("session.windowArrangementDegraded").to_json().dump(),
              R"({"code":"session.windowArrangementDegraded"})");
    EXPECT_EQ(UserMessage::make("m").with_params({{"n", 2}}).to_json().dump(),
              R"({"code":"m","params":{"n":2}})");
}

TEST(ChannelViewJson, FormsAndAbsentMember) {
    EXPECT_EQ(ChannelView::official().to_json().dump(), R"({"kind":"official"})");
    EXPECT_EQ(ChannelView::proxy("https://p.example").to_json().dump(),
              R"({"kind":"proxy","url":"https://p.example"})");
    nlohmann::ordered_json progress;
    progress["channel"] = ui_message::to_json_or_null(std::optional<ChannelView>{});
    EXPECT_EQ(progress.dump(), R"({"channel":null})");
}

}  // namespace
