#pragma once
// Text helpers shared by every module: making outside bytes valid UTF-8, and the quoted debug
// form that error texts use to show a value.
#include <string>
#include <string_view>

namespace text {

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD: the longest valid prefix of a
// broken sequence becomes one replacement character.
std::string utf8_lossy(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` in double quotes with `"` and `\` escaped, \n \r \t \0 as such, and the other C0 and C1
// control characters and DEL as \u{hex}.
std::string debug_quote(std::string_view s);

}  // namespace text
