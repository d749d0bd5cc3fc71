#include "device/wireless/text.hpp"

#include <gtest/gtest.h>

namespace {

using wireless::text::parse_decimal;
using wireless::text::parse_ipv4;
using wireless::text::trimmed;

TEST(WirelessText, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\na\n", "a"},
        {"\u3000名称\u00a0", "名称"},  // ideographic and no-break spaces
        {"\u2003x\u2028", "x"},        // em space, line separator
        {"\u200bx", "\u200bx"},        // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"a\xff ", "a\xff"},        // invalid UTF-8 is never trimmed into
        {"\xe3\x80 ", "\xe3\x80"},  // a cut sequence stays
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.in;
}

TEST(WirelessText, Ipv4DottedDecimalOnly) {
    struct Case {
        const char* in;
        bool ok;
    } cases[] = {
        {"192.168.1.20", true},     {"0.0.0.0", true},   {"255.255.255.255", true},
        {"256.1.1.1", false},       {"1.2.3", false},    {"1.2.3.4.5", false},
        {"192.168.001.020", false}, {"1.2.3.", false},   {" 1.2.3.4", false},
        {"fe80::1", false},         {"+1.2.3.4", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ipv4(c.in).has_value(), c.ok) << c.in;
}

TEST(WirelessText, DecimalWithinBound) {
    EXPECT_EQ(parse_decimal("65535", 65535), 65535u);
    EXPECT_FALSE(parse_decimal("65536", 65535));
    EXPECT_FALSE(parse_decimal("99999999999999999999", 65535));
    EXPECT_FALSE(parse_decimal("-1", 65535));
    EXPECT_FALSE(parse_decimal("+1", 65535));
    EXPECT_FALSE(parse_decimal("", 65535));
    EXPECT_FALSE(parse_decimal("1 ", 65535));
}

}  // namespace
