#include "foundation/text.hpp"

#include <gtest/gtest.h>

namespace {

struct LossyCase {
    const char* name;
    std::string in;
    std::string out;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

class Lossy : public testing::TestWithParam<LossyCase> {};

TEST_P(Lossy, ReplacesTheLongestBrokenPrefixOnce) {
    EXPECT_EQ(text::utf8_lossy(GetParam().in), GetParam().out);
    EXPECT_EQ(text::is_valid_utf8(GetParam().in), GetParam().in == GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lossy,
    testing::Values(LossyCase{"ascii", "adb devices", "adb devices"},
                    LossyCase{"multibyte", "设备\xF0\x9F\x93\xB1", "设备\xF0\x9F\x93\xB1"},
                    LossyCase{"lone_continuation", "a\x80" "b", "a" + R + "b"},
                    LossyCase{"truncated_three_byte", "\xE8\xAE" "x", R + "x"},
                    LossyCase{"truncated_at_end", "ok\xF0\x9F\x93", "ok" + R},
                    LossyCase{"overlong_two_byte", "\xC0\xAF", R + R},
                    LossyCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
                    LossyCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    LossyCase{"beyond_max", "\xF4\x90\x80\x80", R + R + R + R},
                    LossyCase{"invalid_lead", "\xFF" "a", R + "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(text::debug_quote("plain"), "\"plain\"");
    EXPECT_EQ(text::debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(text::debug_quote(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
    EXPECT_EQ(text::debug_quote("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
    EXPECT_EQ(text::debug_quote("\xC2\x85"), "\"\\u{85}\"");  // C1 control NEL
    EXPECT_EQ(text::debug_quote("中文"), "\"中文\"");
}

}  // namespace
