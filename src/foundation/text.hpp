#pragma once
// Text helpers shared by every module: UTF-8 decoding and making outside bytes valid UTF-8, the
// one trim by Unicode White_Space, UTF-16 columns, the quoted debug form that error texts use to
// show a value, and the one naming of JSON values in "invalid type" reasons.
//
// UTF-8 here is strict: overlong forms, surrogates and values past U+10FFFF are ill-formed, and
// ill-formed bytes are never white space, never trimmed and never counted as a character of
// their own kind.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// ---- UTF-8 ----

// One decoding step at the front of a non-empty `s`. A well-formed sequence gives its scalar
// value and length; an ill-formed one gives U+FFFD with `valid` false and `len` the length of
// its longest valid prefix (at least 1), so stepping by `len` meets each broken sequence once.
struct Utf8Step {
    char32_t cp;
    std::size_t len;
    bool valid;
};
Utf8Step decode_utf8(std::string_view s);

// Appends the UTF-8 form of `cp` (a scalar value).
void append_utf8(std::string& out, char32_t cp);

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD: the longest valid prefix of a
// broken sequence becomes one replacement character.
std::string utf8_lossy(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The last `n` characters of `s`: every byte that is not a continuation byte starts one, which
// counts scalar values exactly on well-formed UTF-8 (make outside bytes lossless first).
std::string_view last_chars(std::string_view s, std::size_t n);

// ---- white space ----

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. (U+200B ZERO WIDTH SPACE is not.)
bool is_white_space(char32_t cp);

// `s` without its leading and trailing White_Space characters, as Rust's `str::trim`. Ill-formed
// bytes end the trim: nothing behind them is taken away.
std::string_view trim(std::string_view s);
// The same, as a string of its own.
inline std::string trimmed(std::string_view s) {
    return std::string(trim(s));
}

// True when any well-formed character of `s` is White_Space.
bool has_white_space(std::string_view s);

// ---- UTF-16 ----

// `s` in UTF-16 code units, each ill-formed UTF-8 sequence as one U+FFFD. Text columns that
// count UTF-16 code units (as the Java tools on a device do) are indexes into this.
std::u16string to_utf16(std::string_view s);

// UTF-8 of `s`; a surrogate without its partner (a pair cut by a column boundary) becomes U+FFFD.
std::string from_utf16_lossy(std::u16string_view s);

// ---- showing values in error texts ----

// `s` in double quotes with `"` and `\` escaped, \n \r \t \0 as such, and the other C0 and C1
// control characters and DEL as \u{hex}.
std::string debug_quote(std::string_view s);

// Shortest round-trip form of a double in the layout of the ryu formatter: 1.0, 8080.5, 1e20,
// 1e-7, 0.0001, -0.0; "null" for NaN and the infinities. The configuration file writes floats
// so, and error texts name them so.
std::string format_float(double v);

// How a JSON value is named in a type-mismatch reason: null, boolean `true`, integer `-1`,
// floating point `2.5`, string "a\u{1}" (debug_quote), sequence, map, byte array.
std::string describe_json(const nlohmann::json& value);

// "invalid type: {describe_json(value)}, expected {expected}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace text
