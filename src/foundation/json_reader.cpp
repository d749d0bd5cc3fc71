#include "foundation/json_reader.hpp"

#include "foundation/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <type_traits>

#include <locale.h>
#include <stdlib.h>

namespace config {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";

// The "C" locale, made once. Never freed: readers may run until the process ends.
locale_t c_numeric_locale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

// --- positions and errors ---

void JsonReader::fail_index(std::size_t idx, std::string_view msg) const {
    if (!positions_) throw Failure{std::string(msg)};
    std::size_t start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < idx && k < s_.size(); ++k) {
        if (s_[k] == '\n') {
            ++line;
            start = k + 1;
        }
    }
    throw Failure{fmt::format("{} at line {} column {}", msg, line, idx - start)};
}

void JsonReader::peek_error(std::string_view msg) const {
    fail_index(std::min(s_.size(), i_ + 1), msg);
}

// --- low level ---

// JSON's own white space (space, tab, line feed, carriage return), not Unicode's: the grammar
// defines it so.
int JsonReader::peek_ws() {
    while (i_ < s_.size()) {
        char c = s_[i_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i_;
        } else {
            return static_cast<unsigned char>(c);
        }
    }
    return -1;
}

void JsonReader::ident(std::string_view rest) {
    for (char want : rest) {
        int c = next();
        if (c < 0) error(kEofValue);
        if (c != static_cast<unsigned char>(want)) error("expected ident");
    }
}

void JsonReader::enter() {
    if (depth_ == 0) peek_error("recursion limit exceeded");
    --depth_;
}

// --- numbers ---

// Parses a number whose first byte (a digit or '-') is the next byte.
JsonReader::Number JsonReader::number() {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        eat();
    }
    int c = next();
    if (c < 0) error(kEofValue);
    bool is_float = false;
    if (c == '0') {
        int p = peek();
        if (p >= '0' && p <= '9') peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (peek() >= '0' && peek() <= '9') eat();
    } else {
        error("invalid number");
    }
    if (peek() == '.') {
        is_float = true;
        eat();
        int p = peek();
        if (p < 0) peek_error(kEofValue);
        if (p < '0' || p > '9') peek_error("invalid number");
        while (peek() >= '0' && peek() <= '9') eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        int p = peek();
        if (p < 0) peek_error(kEofValue);
        if (p < '0' || p > '9') peek_error("invalid number");
        while (peek() >= '0' && peek() <= '9') eat();
    }
    std::string_view text = s_.substr(start, i_ - start);
    Number n{Number::F64};
    if (!is_float) {
        if (!negative) {
            std::uint64_t u = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), u);
            if (r.ec == std::errc()) {
                n.kind = Number::U64;
                n.u = u;
                return n;
            }
        } else {
            std::int64_t v = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec == std::errc()) {
                if (v == 0) {
                    // "-0" is not an integer: it reads as the float -0.0.
                    n.f = -0.0;
                    return n;
                }
                n.kind = Number::I64;
                n.i = v;
                return n;
            }
        }
    }
    std::string owned(text);
    // Always with the "C" decimal point: the Qt program sets the C library's locale from the
    // environment, and a plain strtod would then read 1.5 as 1 under a comma locale.
    n.f = ::strtod_l(owned.c_str(), nullptr, c_numeric_locale());
    if (std::isinf(n.f) && !skipping_) error("number out of range");
    return n;
}

// --- strings ---

unsigned JsonReader::hex4() {
    if (i_ + 4 > s_.size()) {
        i_ = s_.size();
        error(kEofString);
    }
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        int c = next();
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<unsigned>(c - 'A' + 10);
        else
            error("invalid escape");
    }
    return v;
}

// Parses a string whose opening quote is the next byte.
std::string JsonReader::string() {
    eat();
    std::string out;
    for (;;) {
        // Fast path over plain bytes.
        std::size_t run = i_;
        while (run < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        out.append(s_.substr(i_, run - i_));
        i_ = run;
        int c = next();
        if (c < 0) error(kEofString);
        if (c == '"') return out;
        if (c < 0x20) error("control character (\\u0000-\\u001F) found while parsing a string");
        int e = next();
        switch (e) {
            case -1:
                error(kEofString);
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = hex4();
                if (skipping_) break;  // a skipped value's escapes are checked for form only
                if (cp >= 0xDC00 && cp <= 0xDFFF) error("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A leading surrogate needs "\u" and a trailing one right after it. A
                    // wrong byte is reported after it was taken, like the other escape errors.
                    for (char want : {'\\', 'u'}) {
                        int p = peek();
                        if (p < 0) error(kEofString);
                        eat();
                        if (p != want) error("unexpected end of hex escape");
                    }
                    unsigned lo = hex4();
                    if (lo < 0xDC00 || lo > 0xDFFF) error("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                text::append_utf8(out, cp);
                break;
            }
            default:
                error("invalid escape");
        }
    }
}

// --- invalid type reporting ---

void JsonReader::invalid_type(std::string_view expected) {
    int c = peek_ws();
    // The scalar found, as a value, so it is named as every other type mismatch names it.
    nlohmann::json found;
    switch (c) {
        case -1:
            peek_error(kEofValue);
        case 'n':
            eat();
            ident("ull");
            break;
        case 't':
            eat();
            ident("rue");
            found = true;
            break;
        case 'f':
            eat();
            ident("alse");
            found = false;
            break;
        case '"':
            found = string();
            break;
        case '[':
            found = nlohmann::json::array();
            break;
        case '{':
            found = nlohmann::json::object();
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                const Number n = number();
                if (n.kind == Number::U64)
                    found = n.u;
                else if (n.kind == Number::I64)
                    found = n.i;
                else
                    found = n.f;
            } else {
                peek_error("expected value");
            }
    }
    error(text::invalid_type(found, expected));
}

// --- typed values ---

std::string JsonReader::read_string() {
    if (peek_ws() != '"') invalid_type("a string");
    return string();
}

bool JsonReader::read_bool() {
    int c = peek_ws();
    if (c == 't') {
        eat();
        ident("rue");
        return true;
    }
    if (c == 'f') {
        eat();
        ident("alse");
        return false;
    }
    invalid_type("a boolean");
}

template <class Int>
Int JsonReader::read_int(std::string_view type_name) {
    int c = peek_ws();
    if (!(c == '-' || (c >= '0' && c <= '9'))) invalid_type(type_name);
    Number n = number();
    using L = std::numeric_limits<Int>;
    switch (n.kind) {
        case Number::U64:
            if (n.u > static_cast<std::uint64_t>(L::max()))
                error(fmt::format("invalid value: integer `{}`, expected {}", n.u, type_name));
            return static_cast<Int>(n.u);
        case Number::I64:
            if constexpr (std::is_unsigned_v<Int>) {
                if (n.i < 0)
                    error(fmt::format("invalid value: integer `{}`, expected {}", n.i, type_name));
                return static_cast<Int>(n.i);
            } else {
                if (n.i < static_cast<std::int64_t>(L::min()) ||
                    n.i > static_cast<std::int64_t>(L::max()))
                    error(fmt::format("invalid value: integer `{}`, expected {}", n.i, type_name));
                return static_cast<Int>(n.i);
            }
        default:
            error(text::invalid_type(n.f, type_name));
    }
}

template std::uint16_t JsonReader::read_int<std::uint16_t>(std::string_view);
template std::uint32_t JsonReader::read_int<std::uint32_t>(std::string_view);
template std::int32_t JsonReader::read_int<std::int32_t>(std::string_view);
template std::uint64_t JsonReader::read_int<std::uint64_t>(std::string_view);

bool JsonReader::take_null() {
    if (peek_ws() == 'n') {
        eat();
        ident("ull");
        return true;
    }
    return false;
}

std::optional<std::string> JsonReader::read_opt_string() {
    if (take_null()) return std::nullopt;
    return read_string();
}

std::optional<std::uint64_t> JsonReader::read_opt_u64() {
    if (take_null()) return std::nullopt;
    return read_int<std::uint64_t>("u64");
}

JsonValue JsonReader::read_any() {
    int c = peek_ws();
    switch (c) {
        case -1:
            peek_error(kEofValue);
        case 'n':
            eat();
            ident("ull");
            return nullptr;
        case 't':
            eat();
            ident("rue");
            return true;
        case 'f':
            eat();
            ident("alse");
            return false;
        case '"':
            return string();
        case '[': {
            enter();
            eat();
            JsonValue arr = JsonValue::array();
            bool first = true;
            while (seq_next(first)) arr.push_back(read_any());
            end_seq();
            leave();
            return arr;
        }
        case '{': {
            enter();
            eat();
            JsonValue obj = JsonValue::object();
            bool first = true;
            std::string key;
            while (map_next_key(first, key)) {
                colon();
                obj[key] = read_any();
            }
            eat();  // '}'
            leave();
            return obj;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n = number();
                if (n.kind == Number::U64) return n.u;
                if (n.kind == Number::I64) return n.i;
                return n.f;
            }
            peek_error("expected value");
    }
}

// The value must be well-formed JSON within the depth limit, but what it holds is not looked at:
// a number too large for a double or an unpaired surrogate escape in it does not fail the read.
void JsonReader::skip_value() {
    const bool outer = skipping_;
    skipping_ = true;
    (void)read_any();
    skipping_ = outer;
}

// --- containers ---

bool JsonReader::seq_next(bool& first) {
    int c = peek_ws();
    if (c == ']') return false;
    if (c < 0) peek_error(kEofList);
    if (!first) {
        if (c != ',') peek_error("expected `,` or `]`");
        eat();
        c = peek_ws();
    }
    first = false;
    if (c == ']') peek_error("trailing comma");
    if (c < 0) peek_error(kEofValue);
    return true;
}

bool JsonReader::map_next_key(bool& first, std::string& key) {
    int c = peek_ws();
    if (c == '}') return false;
    if (c < 0) peek_error(kEofObject);
    if (!first) {
        if (c != ',') peek_error("expected `,` or `}`");
        eat();
        c = peek_ws();
    }
    first = false;
    if (c == '"') {
        key = string();
        return true;
    }
    if (c == '}') peek_error("trailing comma");
    if (c < 0) peek_error(kEofValue);
    peek_error("key must be a string");
}

void JsonReader::colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return;
    }
    if (c < 0) peek_error(kEofObject);
    peek_error("expected `:`");
}

void JsonReader::end() {
    if (peek_ws() >= 0) peek_error("trailing characters");
}

std::size_t JsonReader::count_rest(bool& first) {
    std::size_t n = 0;
    while (seq_next(first)) {
        (void)read_any();
        ++n;
    }
    return n;
}

void JsonReader::read_record(std::string_view name, std::span<const JsonField> fields) {
    int c = peek_ws();
    if (c == '[') {
        enter();
        eat();
        bool first = true;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!seq_next(first)) {
                if (fields[k].required) {
                    end_seq();
                    error(fmt::format("invalid length {}, expected struct {} with {} elements", k,
                                      name, fields.size()));
                }
                continue;  // this and every later element take their missing values
            }
            fields[k].read(*this);
        }
        std::size_t extra = count_rest(first);
        end_seq();
        if (extra > 0)
            error(fmt::format("invalid length {}, expected fewer elements in array",
                              fields.size() + extra));
        leave();
        return;
    }
    if (c == '{') {
        enter();
        eat();
        std::vector<bool> seen(fields.size(), false);
        bool first = true;
        std::string key;
        while (map_next_key(first, key)) {
            std::size_t k = 0;
            while (k < fields.size() && fields[k].key != key) ++k;
            if (k < fields.size()) {
                if (seen[k]) {
                    peek_ws();
                    error(fmt::format("duplicate field `{}`", key));
                }
                seen[k] = true;
                colon();
                fields[k].read(*this);
            } else {
                colon();
                skip_value();
            }
        }
        eat();  // '}'
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!seen[k] && fields[k].required)
                error(fmt::format("missing field `{}`", fields[k].key));
        }
        leave();
        return;
    }
    invalid_type(fmt::format("struct {}", name));
}

}  // namespace config
