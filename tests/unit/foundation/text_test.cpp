#include "foundation/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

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
                    LossyCase{"lone_continuation",
                              "a\x80"
                              "b",
                              "a" + R + "b"},
                    LossyCase{"truncated_three_byte",
                              "\xE8\xAE"
                              "x",
                              R + "x"},
                    LossyCase{"truncated_at_end", "ok\xF0\x9F\x93", "ok" + R},
                    LossyCase{"overlong_two_byte", "\xC0\xAF", R + R},
                    LossyCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
                    LossyCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    LossyCase{"beyond_max", "\xF4\x90\x80\x80", R + R + R + R},
                    LossyCase{"invalid_lead",
                              "\xFF"
                              "a",
                              R + "a"},
                    LossyCase{"invalid_lead_and_cut_at_end",
                              "a\xFF"
                              "b\xC3",
                              "a" + R + "b" + R}),
    [](const auto& info) { return std::string(info.param.name); });

struct StepCase {
    const char* name;
    std::string in;
    char32_t cp;
    std::size_t len;
    bool valid;
};

class Decode : public testing::TestWithParam<StepCase> {};

TEST_P(Decode, GivesTheScalarValueOrTheLengthOfTheBrokenPrefix) {
    const auto step = text::decode_utf8(GetParam().in);
    EXPECT_EQ(step.cp, GetParam().cp);
    EXPECT_EQ(step.len, GetParam().len);
    EXPECT_EQ(step.valid, GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    testing::Values(StepCase{"ascii", "ab", U'a', 1, true},
                    StepCase{"two_bytes", "\xC2\xA0x", 0xA0, 2, true},
                    StepCase{"three_bytes", "\xE3\x80\x80", 0x3000, 3, true},
                    StepCase{"four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
                    StepCase{"overlong_space", "\xC0\xA0", 0xFFFD, 1, false},
                    StepCase{"overlong_three_byte_space", "\xE0\x80\xA0", 0xFFFD, 1, false},
                    StepCase{"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
                    StepCase{"cut_after_two_of_three",
                             "\xE3\x80"
                             "a",
                             0xFFFD, 2, false},
                    StepCase{"cut_at_end", "\xF0\x9F\x98", 0xFFFD, 3, false},
                    StepCase{"lone_continuation", "\x80", 0xFFFD, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
    const char* name;
    std::string in;
    std::string out;
};

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(text::trim(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trim,
    testing::Values(
        TrimCase{"ascii_blanks", "  a b  ", "a b"}, TrimCase{"line_ends", "\t\r\na\n", "a"},
        TrimCase{"vertical_tab_and_form_feed",
                 "\x0B\x0C"
                 "a\x0B",
                 "a"},
        TrimCase{"controls_that_are_not_white",
                 "\x1C"
                 "a\x1F",
                 "\x1C"
                 "a\x1F"},
        TrimCase{"ideographic_and_no_break", "\u3000名称\u00a0", "名称"},
        TrimCase{"next_line_and_ogham", "\xC2\x85\u1680x\u202F\u205F", "x"},
        TrimCase{"em_space_and_line_separator", "\u2003x\u2028", "x"},
        TrimCase{"paragraph_separator", "\u2029x\u2029", "x"},
        TrimCase{"zero_width_space_is_not_white", "\u200bx", "\u200bx"},
        TrimCase{"zero_width_space_at_the_end", "x\u200b ", "x\u200b"},
        TrimCase{"only_blanks", "   ", ""}, TrimCase{"only_white", " \u3000\t", ""},
        TrimCase{"empty", "", ""},
        TrimCase{"invalid_byte_is_never_trimmed_into", "a\xff ", "a\xff"},
        TrimCase{"invalid_byte_at_the_front_stays",
                 " \xff"
                 "a",
                 "\xff"
                 "a"},
        TrimCase{"cut_sequence_stays", "\xe3\x80 ", "\xe3\x80"},
        TrimCase{"overlong_space_is_not_white",
                 "\xC0\xA0"
                 "a\xE0\x80\xA0",
                 "\xC0\xA0"
                 "a\xE0\x80\xA0"},
        TrimCase{"surrogate_bytes_stay", "a\xED\xA0\x80 ", "a\xED\xA0\x80"},
        // A valid white-space character right after a broken sequence is still white space.
        TrimCase{"white_after_a_cut_sequence", "a\xE2\xC2\x85", "a\xE2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhiteSpace, FoundOnlyInWellFormedCharacters) {
    EXPECT_TRUE(text::has_white_space("pkg\u3000two"));
    EXPECT_TRUE(text::has_white_space("a\tb"));
    EXPECT_FALSE(text::has_white_space("pkg.name"));
    EXPECT_FALSE(
        text::has_white_space("a\xC0\xA0"
                              "b"));  // overlong space
    EXPECT_FALSE(
        text::has_white_space("a\u200b"
                              "b"));
    EXPECT_FALSE(text::has_white_space(""));
}

TEST(LastChars, CountsCharactersNotBytes) {
    std::string wide;
    for (int i = 0; i < 5; ++i) wide += "\xE4\xB8\xAD";
    EXPECT_EQ(text::last_chars(wide, 2), "\xE4\xB8\xAD\xE4\xB8\xAD");
    EXPECT_EQ(text::last_chars("ab\xF0\x9F\x98\x80", 2), "b\xF0\x9F\x98\x80");
    EXPECT_EQ(text::last_chars("abc", 10), "abc");
    EXPECT_EQ(text::last_chars("abc", 0), "");
}

TEST(Utf16, CountsCodeUnitsAndMarksBrokenPieces) {
    EXPECT_EQ(text::to_utf16("a\xE4\xB8\xAD\xF0\x9F\x98\x80"),
              (std::u16string{u'a', 0x4E2D, 0xD83D, 0xDE00}));
    // A broken sequence is one unit of U+FFFD, as utf8_lossy makes it one character.
    EXPECT_EQ(text::to_utf16("\xE3\x80"
                             "a\xFF"),
              (std::u16string{0xFFFD, u'a', 0xFFFD}));

    EXPECT_EQ(text::from_utf16_lossy(u"a\u4e2d"), "a\xE4\xB8\xAD");
    EXPECT_EQ(text::from_utf16_lossy(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    // A pair cut by a column boundary: each half alone becomes U+FFFD.
    EXPECT_EQ(text::from_utf16_lossy(std::u16string{u'x', 0xD83D}), "x" + R);
    EXPECT_EQ(text::from_utf16_lossy(std::u16string{0xDE00, u'y'}), R + "y");
}

TEST(FormatFloat, ShortestRoundTripInTheConfigurationLayout) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {8080.5, "8080.5"},
        {1e20, "1e20"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {1e-7, "1e-7"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1.5e-7, "1.5e-7"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5e-3, "-0.0025"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [v, out] : cases) EXPECT_EQ(text::format_float(v), out) << v;
}

struct DescribeCase {
    const char* name;
    nlohmann::json value;
    std::string text;
};

class Describe : public testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, NamesTheValueAsTypeMismatchesDo) {
    EXPECT_EQ(text::describe_json(GetParam().value), GetParam().text);
    EXPECT_EQ(text::invalid_type(GetParam().value, "a string"),
              "invalid type: " + GetParam().text + ", expected a string");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Describe,
    testing::Values(DescribeCase{"null", nullptr, "null"},
                    DescribeCase{"true", true, "boolean `true`"},
                    DescribeCase{"false", false, "boolean `false`"},
                    DescribeCase{"negative", -1, "integer `-1`"},
                    DescribeCase{"unsigned_max", std::uint64_t{18446744073709551615ull},
                                 "integer `18446744073709551615`"},
                    DescribeCase{"float", 70000.5, "floating point `70000.5`"},
                    DescribeCase{"whole_float", 5.0, "floating point `5.0`"},
                    DescribeCase{"large_float", 1e20, "floating point `1e20`"},
                    DescribeCase{"string", "true", "string \"true\""},
                    DescribeCase{"string_with_controls", "a\x01\x7f\"b",
                                 "string \"a\\u{1}\\u{7f}\\\"b\""},
                    // Not valid UTF-8: shown as it is, never thrown over.
                    DescribeCase{"string_not_utf8", "a\xFF", "string \"a\xFF\""},
                    DescribeCase{"array", nlohmann::json::array({1}), "sequence"},
                    DescribeCase{"object", nlohmann::json::object(), "map"},
                    DescribeCase{"binary", nlohmann::json::binary({1, 2}), "byte array"}),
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
