#include "device/wireless/text.hpp"

#include <gtest/gtest.h>

namespace {

using wireless::text::parse_decimal;
using wireless::text::parse_ipv4;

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
