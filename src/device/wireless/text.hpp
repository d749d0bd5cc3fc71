#pragma once
// Small text helpers shared by the wireless and saved-device commands: IPv4 dotted-decimal
// parsing and decimal port parsing without locale or sign surprises. (Trimming is foundation's
// `::text::trim`, by the Unicode White_Space property: user input may carry no-break or
// ideographic spaces.)
#include "foundation/text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wireless::text {

// Four decimal octets 0-255 separated by '.', as Ipv4 dotted-decimal text is written: no sign,
// no blank, no leading zero (except "0" itself), no other form.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s);
std::string format_ipv4(const std::array<std::uint8_t, 4>& a);

// A decimal number of ASCII digits only (no sign, no blank) whose value is at most `max`.
std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max);

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace wireless::text
