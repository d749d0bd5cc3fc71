#pragma once
// Character classes shared by the parameter checks and the argument builder: the front end's
// notion of white space (Unicode White_Space and U+FEFF) and ASCII digits and letters.

#include "foundation/text.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

namespace local_control::params::chars {

constexpr char32_t kBom = 0xFEFF;

// The separators of the front end's trims and splits: Unicode White_Space and U+FEFF.
inline bool is_space(char32_t cp) {
    return cp == kBom || text::is_white_space(cp);
}

inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the first character of a non-empty `s` and whether it is a separator.
// Ill-formed bytes are never separators.
inline std::pair<std::size_t, bool> step(std::string_view s) {
    const auto d = text::decode_utf8(s);
    return {d.len, d.valid && is_space(d.cp)};
}

}  // namespace local_control::params::chars
