#include "foundation/text.hpp"
#include "foundation/config_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <locale.h>
#include <stdlib.h>

namespace config {

namespace {

// ---------------------------------------------------------------------------------------------
// A pull reader over JSON text that reports errors with byte positions the way the
// configuration format's reference reader does: a failure detected after consuming input points at the
// last consumed byte; a failure at a peeked byte points at that byte.

struct ReadFailure {
    std::string text;
};

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";


}  // namespace

// Shortest round-trip form of a double in the layout of the ryu formatter (1.0, 8080.5, 1e20,
// 1e-7, 0.0001). Used for floats in written JSON and in error texts.
std::string format_float(double v) {
    if (std::isnan(v) || std::isinf(v)) return "null";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    if (sci[0] == '-') {
        out = "-";
        sci.erase(0, 1);
    }
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant) {
        if (c != '.') digits += c;
    }
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // position of the decimal point
    const int k = kk - length;
    if (0 <= k && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

namespace {

// The "C" locale, made once. Never freed: readers may run until the process ends.
locale_t c_numeric_locale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

class Reader {
public:
    Reader(std::string_view text, bool with_positions) : s_(text), positions_(with_positions) {}

    // --- positions and errors ---
    [[noreturn]] void fail_index(std::size_t idx, std::string_view msg) const {
        if (!positions_) throw ReadFailure{std::string(msg)};
        std::size_t start = 0;
        std::size_t line = 1;
        for (std::size_t k = 0; k < idx && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                start = k + 1;
            }
        }
        throw ReadFailure{fmt::format("{} at line {} column {}", msg, line, idx - start)};
    }
    // A failure after consuming input.
    [[noreturn]] void error(std::string_view msg) const { fail_index(i_, msg); }
    // A failure at the peeked byte.
    [[noreturn]] void peek_error(std::string_view msg) const { fail_index(std::min(s_.size(), i_ + 1), msg); }

    // --- low level ---
    int peek_ws() {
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
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void eat() { ++i_; }
    int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }

    void enter() {
        if (--depth_ == 0) peek_error("recursion limit exceeded");
    }
    void leave() { ++depth_; }

    void ident(std::string_view rest) {
        for (char want : rest) {
            int c = next();
            if (c < 0) error(kEofValue);
            if (c != static_cast<unsigned char>(want)) error("expected ident");
        }
    }

    // --- numbers ---
    struct Number {
        enum Kind { U64, I64, F64 } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };

    // Parses a number whose first byte (a digit or '-') is the next byte.
    Number number() {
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
    unsigned hex4() {
        if (i_ + 4 > s_.size()) {
            i_ = s_.size();
            error(kEofString);
        }
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            int c = next();
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else error("invalid escape");
        }
        return v;
    }

    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Parses a string whose opening quote is the next byte.
    std::string string() {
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
                case -1: error(kEofString);
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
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
                    put_utf8(out, cp);
                    break;
                }
                default: error("invalid escape");
            }
        }
    }

    // --- invalid type reporting ---
    [[noreturn]] void invalid_type(std::string_view expected) {
        int c = peek_ws();
        std::string unexpected;
        switch (c) {
            case -1: peek_error(kEofValue);
            case 'n': eat(); ident("ull"); unexpected = "null"; break;
            case 't': eat(); ident("rue"); unexpected = "boolean `true`"; break;
            case 'f': eat(); ident("alse"); unexpected = "boolean `false`"; break;
            case '"': unexpected = "string " + text::debug_quote(string()); break;
            case '[': unexpected = "sequence"; break;
            case '{': unexpected = "map"; break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    Number n = number();
                    unexpected = n.kind == Number::U64   ? fmt::format("integer `{}`", n.u)
                                 : n.kind == Number::I64 ? fmt::format("integer `{}`", n.i)
                                                         : fmt::format("floating point `{}`", format_float(n.f));
                } else {
                    peek_error("expected value");
                }
        }
        error(fmt::format("invalid type: {}, expected {}", unexpected, expected));
    }

    // --- typed values ---
    std::string read_string() {
        if (peek_ws() != '"') invalid_type("a string");
        return string();
    }

    bool read_bool() {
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
    Int read_int(std::string_view type_name) {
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
                    if (n.i < 0) error(fmt::format("invalid value: integer `{}`, expected {}", n.i, type_name));
                    return static_cast<Int>(n.i);
                } else {
                    if (n.i < static_cast<std::int64_t>(L::min()) || n.i > static_cast<std::int64_t>(L::max()))
                        error(fmt::format("invalid value: integer `{}`, expected {}", n.i, type_name));
                    return static_cast<Int>(n.i);
                }
            default:
                error(fmt::format("invalid type: floating point `{}`, expected {}", format_float(n.f), type_name));
        }
    }

    // True (and the null consumed) when the next value is null.
    bool take_null() {
        if (peek_ws() == 'n') {
            eat();
            ident("ull");
            return true;
        }
        return false;
    }

    // Any JSON value.
    JsonValue read_any() {
        int c = peek_ws();
        switch (c) {
            case -1: peek_error(kEofValue);
            case 'n': eat(); ident("ull"); return nullptr;
            case 't': eat(); ident("rue"); return true;
            case 'f': eat(); ident("alse"); return false;
            case '"': return string();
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

    // Skips the value of a key the record does not define. It must be well-formed JSON within the
    // depth limit, but what it holds is not looked at: a number too large for a double or an
    // unpaired surrogate escape in it does not fail the read.
    void skip_value() {
        const bool outer = skipping_;
        skipping_ = true;
        (void)read_any();
        skipping_ = outer;
    }

    // Sequence protocol: returns true when another element follows (not yet read).
    bool seq_next(bool& first) {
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
    // Consumes the closing bracket after seq_next returned false.
    void end_seq() { eat(); }

    // Map protocol: returns true with the key read (colon not yet read).
    bool map_next_key(bool& first, std::string& key) {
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

    void colon() {
        int c = peek_ws();
        if (c == ':') {
            eat();
            return;
        }
        if (c < 0) peek_error(kEofObject);
        peek_error("expected `:`");
    }

    // Whole-document end: only white space may follow.
    void end() {
        if (peek_ws() >= 0) peek_error("trailing characters");
    }

    // Skips the remaining elements of a sequence and returns how many there were.
    std::size_t count_rest(bool& first) {
        std::size_t n = 0;
        while (seq_next(first)) {
            (void)read_any();
            ++n;
        }
        return n;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 128;
    bool positions_;
    bool skipping_ = false;
};

// ---------------------------------------------------------------------------------------------
// Records.

struct Field {
    std::string_view key;
    bool required;
    std::function<void(Reader&)> read;
};

void read_record(Reader& r, std::string_view name, std::span<const Field> fields) {
    int c = r.peek_ws();
    if (c == '[') {
        r.enter();
        r.eat();
        bool first = true;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!r.seq_next(first)) {
                if (fields[k].required) {
                    r.end_seq();
                    r.error(fmt::format("invalid length {}, expected struct {} with {} elements", k, name,
                                        fields.size()));
                }
                continue;  // this and every later element take their missing values
            }
            fields[k].read(r);
        }
        std::size_t extra = r.count_rest(first);
        r.end_seq();
        if (extra > 0) r.error(fmt::format("invalid length {}, expected fewer elements in array", fields.size() + extra));
        r.leave();
        return;
    }
    if (c == '{') {
        r.enter();
        r.eat();
        std::vector<bool> seen(fields.size(), false);
        bool first = true;
        std::string key;
        while (r.map_next_key(first, key)) {
            std::size_t k = 0;
            while (k < fields.size() && fields[k].key != key) ++k;
            if (k < fields.size()) {
                if (seen[k]) {
                    r.peek_ws();
                    r.error(fmt::format("duplicate field `{}`", key));
                }
                seen[k] = true;
                r.colon();
                fields[k].read(r);
            } else {
                r.colon();
                r.skip_value();
            }
        }
        r.eat();  // '}'
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!seen[k] && fields[k].required) r.error(fmt::format("missing field `{}`", fields[k].key));
        }
        r.leave();
        return;
    }
    r.invalid_type(fmt::format("struct {}", name));
}

template <class T, class F>
void read_list(Reader& r, std::vector<T>& out, F&& elem) {
    if (r.peek_ws() != '[') r.invalid_type("a sequence");
    r.enter();
    r.eat();
    out.clear();
    bool first = true;
    while (r.seq_next(first)) out.push_back(elem(r));
    r.end_seq();
    r.leave();
}

template <class T, class F>
void read_map(Reader& r, std::map<std::string, T>& out, F&& elem) {
    if (r.peek_ws() != '{') r.invalid_type("a map");
    r.enter();
    r.eat();
    out.clear();
    bool first = true;
    std::string key;
    while (r.map_next_key(first, key)) {
        r.colon();
        out.insert_or_assign(key, elem(r));
    }
    r.eat();
    r.leave();
}

std::optional<std::string> read_opt_string(Reader& r) {
    if (r.take_null()) return std::nullopt;
    return r.read_string();
}

std::optional<std::uint64_t> read_opt_u64(Reader& r) {
    if (r.take_null()) return std::nullopt;
    return r.read_int<std::uint64_t>("u64");
}

Device read_device(Reader& r) {
    Device d;
    const Field fields[] = {
        {"id", true, [&](Reader& x) { d.id = x.read_string(); }},
        {"alias", true, [&](Reader& x) { d.alias = x.read_string(); }},
        {"kind", true, [&](Reader& x) { d.kind = x.read_string(); }},
        {"serial", true, [&](Reader& x) { d.serial = x.read_string(); }},
        {"ip", true, [&](Reader& x) { d.ip = x.read_string(); }},
        {"port", true, [&](Reader& x) { d.port = x.read_int<std::uint16_t>("u16"); }},
        {"lastSessionStartedAt", false, [&](Reader& x) { d.lastSessionStartedAt = read_opt_u64(x); }},
    };
    read_record(r, "Device", fields);
    return d;
}

SortDirections read_directions(Reader& r) {
    SortDirections v;
    const Field fields[] = {
        {"status", false, [&](Reader& x) { v.status = x.read_string(); }},
        {"name", false, [&](Reader& x) { v.name = x.read_string(); }},
        {"lastConnected", false, [&](Reader& x) { v.lastConnected = x.read_string(); }},
    };
    read_record(r, "SortDirections", fields);
    return v;
}

DeviceList read_device_list(Reader& r) {
    DeviceList v;
    const Field fields[] = {
        {"sortMode", false, [&](Reader& x) { v.sortMode = x.read_string(); }},
        {"directions", false, [&](Reader& x) { v.directions = read_directions(x); }},
        {"manualOrder", false, [&](Reader& x) { read_list(x, v.manualOrder, [](Reader& y) { return y.read_string(); }); }},
        {"revision", false, [&](Reader& x) { v.revision = x.read_int<std::uint64_t>("u64"); }},
    };
    read_record(r, "DeviceList", fields);
    return v;
}

OverrideEntry read_override(Reader& r) {
    OverrideEntry v;
    const Field fields[] = {
        {"enabled", true, [&](Reader& x) { v.enabled = x.read_bool(); }},
        {"values", true, [&](Reader& x) { v.values = x.read_any(); }},
    };
    read_record(r, "OverrideEntry", fields);
    return v;
}

Channels read_channels(Reader& r) {
    Channels v;
    const Field fields[] = {
        {"proxies", false, [&](Reader& x) { read_list(x, v.proxies, [](Reader& y) { return y.read_string(); }); }},
    };
    read_record(r, "Channels", fields);
    return v;
}

Logging read_logging(Reader& r) {
    Logging v;
    const Field fields[] = {
        {"retention", false, [&](Reader& x) { v.retention = x.read_string(); }},
    };
    read_record(r, "Logging", fields);
    return v;
}

Ui read_ui(Reader& r) {
    Ui v;
    const Field fields[] = {
        {"language", false, [&](Reader& x) { v.language = x.read_string(); }},
        {"theme", false, [&](Reader& x) { v.theme = x.read_string(); }},
        {"accent", false, [&](Reader& x) { v.accent = x.read_string(); }},
        {"uiScale", false, [&](Reader& x) { v.uiScale = x.read_string(); }},
        {"deviceListDensity", false, [&](Reader& x) { v.deviceListDensity = x.read_string(); }},
        {"devicePageControls", false,
         [&](Reader& x) { v.devicePageControls = deserialize_device_page_controls(x.read_any()); }},
        {"uiFont", false, [&](Reader& x) { v.uiFont = deserialize_optional_font(x.read_any()); }},
        {"codeFont", false, [&](Reader& x) { v.codeFont = deserialize_optional_font(x.read_any()); }},
    };
    read_record(r, "Ui", fields);
    return v;
}

Update read_update(Reader& r) {
    Update v;
    const Field fields[] = {
        {"autoCheck", false, [&](Reader& x) { v.autoCheck = x.read_bool(); }},
        {"frequency", false, [&](Reader& x) { v.frequency = x.read_string(); }},
        {"lastCheckedAt", false, [&](Reader& x) { v.lastCheckedAt = read_opt_u64(x); }},
    };
    read_record(r, "Update", fields);
    return v;
}

TrayPrefs read_tray(Reader& r) {
    TrayPrefs v;
    const Field fields[] = {
        {"iconStyle", false, [&](Reader& x) { v.iconStyle = deserialize_tray_icon_style(x.read_any()); }},
        {"closeToTray", false, [&](Reader& x) { v.closeToTray = deserialize_lossy_bool(x.read_any()); }},
    };
    read_record(r, "TrayPrefs", fields);
    return v;
}

ExternalControl read_external(Reader& r) {
    ExternalControl v;
    const Field fields[] = {
        {"orvoEnabled", false, [&](Reader& x) { v.orvoEnabled = deserialize_lossy_bool(x.read_any()); }},
        {"lastPort", false, [&](Reader& x) { v.lastPort = deserialize_lossy_port(x.read_any()); }},
    };
    read_record(r, "ExternalControl", fields);
    return v;
}

ControllerPrefs read_controller(Reader& r) {
    ControllerPrefs v;
    const Field fields[] = {
        {"autoShow", false, [&](Reader& x) { v.autoShow = deserialize_lossy_bool(x.read_any()); }},
        {"dock", false, [&](Reader& x) { v.dock = deserialize_controller_dock(x.read_any()); }},
        {"enabled", false, [&](Reader& x) { v.enabled = deserialize_controller_buttons(x.read_any()); }},
        {"disabled", false, [&](Reader& x) { v.disabled = deserialize_controller_buttons(x.read_any()); }},
    };
    read_record(r, "ControllerPrefs", fields);
    return v;
}

std::optional<WindowGeometry> read_window(Reader& r) {
    if (r.take_null()) return std::nullopt;
    WindowGeometry v;
    const Field fields[] = {
        {"width", true, [&](Reader& x) { v.width = x.read_int<std::uint32_t>("u32"); }},
        {"height", true, [&](Reader& x) { v.height = x.read_int<std::uint32_t>("u32"); }},
        {"x", true, [&](Reader& x) { v.x = x.read_int<std::int32_t>("i32"); }},
        {"y", true, [&](Reader& x) { v.y = x.read_int<std::int32_t>("i32"); }},
    };
    read_record(r, "WindowGeometry", fields);
    return v;
}

AppConfig read_app_config(Reader& r) {
    AppConfig v;
    v.schemaVersion = 0;  // missing means 0; normalisation turns it into 1
    const Field fields[] = {
        {"schemaVersion", false, [&](Reader& x) { v.schemaVersion = x.read_int<std::uint32_t>("u32"); }},
        {"scrcpyDir", false, [&](Reader& x) { v.scrcpyDir = read_opt_string(x); }},
        {"devices", true, [&](Reader& x) { read_list(x, v.devices, read_device); }},
        {"deviceList", false, [&](Reader& x) { v.deviceList = read_device_list(x); }},
        {"defaults", false, [&](Reader& x) { v.defaults = x.read_any(); }},
        {"overrides", false, [&](Reader& x) { read_map(x, v.overrides, read_override); }},
        {"appParams", false, [&](Reader& x) { v.appParams = app_params_from_value(x.read_any()); }},
        {"migrations", false, [&](Reader& x) { v.migrations = x.read_any(); }},
        {"channels", false, [&](Reader& x) { v.channels = read_channels(x); }},
        {"logging", false, [&](Reader& x) { v.logging = read_logging(x); }},
        {"ui", false, [&](Reader& x) { v.ui = read_ui(x); }},
        {"update", false, [&](Reader& x) { v.update = read_update(x); }},
        {"tray", false, [&](Reader& x) { v.tray = read_tray(x); }},
        {"access", false, [&](Reader& x) { v.access = access_from_value(x.read_any()); }},
        {"externalControl", false, [&](Reader& x) { v.externalControl = read_external(x); }},
        {"controller", false, [&](Reader& x) { v.controller = read_controller(x); }},
        {"window", false, [&](Reader& x) { v.window = read_window(x); }},
    };
    read_record(r, "AppConfig", fields);
    return v;
}

template <class T, class F>
std::expected<T, std::string> run_reader(std::string_view text, bool positions, F&& fn) {
    try {
        Reader r(text, positions);
        T value = fn(r);
        r.end();
        return value;
    } catch (const ReadFailure& f) {
        return std::unexpected(f.text);
    }
}

template <class J>
std::string value_text(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// ---------------------------------------------------------------------------------------------
// Writing.

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_len_at(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    const std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    std::uint32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}


void write_string(std::string& out, std::string_view s);

// Text that reached a record from outside (a device name from a tool's output, say) may not be
// valid UTF-8. Written raw it would make config.json unreadable at the next start, so such
// bytes are written as U+FFFD instead.
void write_text(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_len_at(s, i);
        if (n == 0) {
            write_string(out, text::utf8_lossy(s));
            return;
        }
        i += n;
    }
    write_string(out, s);
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        const char* esc = nullptr;
        char ubuf[8];
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\f': esc = "\\f"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            default:
                if (c < 0x20) {
                    std::snprintf(ubuf, sizeof ubuf, "\\u%04x", c);
                    esc = ubuf;
                }
        }
        if (esc) {
            out.append(s.substr(run, k - run));
            out += esc;
            run = k + 1;
        }
    }
    out.append(s.substr(run));
    out += '"';
}

void write_value(std::string& out, const JsonValue& v, int indent, int level) {
    const bool pretty = indent >= 0;
    auto newline = [&](int lvl) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<std::size_t>(lvl * indent), ' ');
    };
    switch (v.type()) {
        case JsonValue::value_t::null: out += "null"; break;
        case JsonValue::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case JsonValue::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case JsonValue::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case JsonValue::value_t::number_float: out += format_float(v.get<double>()); break;
        case JsonValue::value_t::string: write_text(out, v.get_ref<const std::string&>()); break;
        case JsonValue::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                write_value(out, e, indent, level + 1);
            }
            newline(level);
            out += ']';
            break;
        }
        case JsonValue::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                write_text(out, it.key());
                out += pretty ? ": " : ":";
                write_value(out, it.value(), indent, level + 1);
            }
            newline(level);
            out += '}';
            break;
        }
        default: out += "null"; break;  // binary and discarded values never occur here
    }
}

JsonValue opt(const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(nullptr); }
JsonValue opt(const std::optional<std::uint64_t>& v) { return v ? JsonValue(*v) : JsonValue(nullptr); }

JsonValue list(const std::vector<std::string>& v) {
    JsonValue a = JsonValue::array();
    for (const auto& s : v) a.push_back(s);
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::expected<AppConfig, std::string> read_config_text(std::string_view text) {
    return run_reader<AppConfig>(text, true, read_app_config);
}

std::expected<AppConfig, std::string> read_config_value(const nlohmann::json& value) {
    return run_reader<AppConfig>(value_text(value), false, read_app_config);
}

std::expected<AppConfig, std::string> read_config_value(const nlohmann::ordered_json& value) {
    return run_reader<AppConfig>(value_text(value), false, read_app_config);
}

std::expected<Device, std::string> read_device_value(const nlohmann::json& value) {
    return run_reader<Device>(value_text(value), false, read_device);
}

bool deserialize_lossy_bool(const JsonValue& v) { return v.is_boolean() && v.get<bool>(); }

std::optional<std::uint16_t> deserialize_lossy_port(const JsonValue& v) {
    // Integers arrive signed or unsigned depending on how the value was made (the text reader
    // makes non-negative numbers unsigned, code that builds a value from an int makes them signed).
    if (v.is_number_integer()) {
        const std::int64_t n = v.is_number_unsigned()
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 1'000'000))
                                   : v.get<std::int64_t>();
        if (n >= 1 && n <= 65535) return static_cast<std::uint16_t>(n);
        return std::nullopt;
    }
    if (v.is_string()) {
        std::string t = trim(v.get_ref<const std::string&>());
        std::string_view sv = t;
        if (!sv.empty() && sv[0] == '+') sv.remove_prefix(1);
        if (sv.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : sv) {
            if (c < '0' || c > '9') return std::nullopt;
            n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), 1'000'000);  // no overflow
        }
        if (n >= 1 && n <= 65535) return static_cast<std::uint16_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> deserialize_optional_font(const JsonValue& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::string deserialize_controller_dock(const JsonValue& v) {
    return v.is_string() ? v.get<std::string>() : default_controller_dock();
}

std::string deserialize_tray_icon_style(const JsonValue& v) {
    return v.is_string() ? v.get<std::string>() : default_tray_icon();
}

std::vector<std::string> deserialize_controller_buttons(const JsonValue& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& e : v) {
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

DevicePageControls deserialize_device_page_controls(const JsonValue& v) {
    DevicePageControls c;
    if (!v.is_object()) return c;
    auto flag = [&](const char* key, bool& out) {
        auto it = v.find(key);
        out = (it != v.end() && it->is_boolean()) ? it->get<bool>() : true;
    };
    flag("connectAll", c.connectAll);
    flag("disconnectAll", c.disconnectAll);
    flag("sort", c.sort);
    flag("displayMode", c.displayMode);
    flag("appList", c.appList);
    flag("params", c.params);
    flag("controller", c.controller);
    flag("delete", c.del);
    return c;
}

Access access_from_value(const JsonValue& v) {
    Access a;
    if (v.is_object()) {
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = v.find(key);
            if (it != v.end() && it->is_string()) return it->get<std::string>();
            return std::nullopt;
        };
        a.passwordHash = text("passwordHash");
        a.salt = text("salt");
        if (auto l = text("lockAfter")) a.lockAfter = *l;
    }
    a.normalize();
    return a;
}

std::map<std::string, AppParamEntry> app_params_from_value(const JsonValue& v) {
    std::map<std::string, AppParamEntry> out;
    if (!v.is_object()) return out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (trim(it.key()).empty()) continue;
        const auto& entry = it.value();
        if (!entry.is_object()) continue;
        auto values = entry.find("values");
        if (values == entry.end() || !values->is_object()) continue;
        auto enabled = entry.find("enabled");
        AppParamEntry e;
        e.enabled = enabled != entry.end() && enabled->is_boolean() && enabled->get<bool>();
        e.values = *values;
        out.insert_or_assign(it.key(), std::move(e));
    }
    return out;
}

JsonValue to_json(const Device& d) {
    JsonValue j = JsonValue::object();
    j["id"] = d.id;
    j["alias"] = d.alias;
    j["kind"] = d.kind;
    j["serial"] = d.serial;
    j["ip"] = d.ip;
    j["port"] = d.port;
    j["lastSessionStartedAt"] = opt(d.lastSessionStartedAt);
    j["connectionId"] = d.connection_id();
    return j;
}

JsonValue to_json(const AppConfig& c) {
    JsonValue j = JsonValue::object();
    j["schemaVersion"] = c.schemaVersion;
    j["scrcpyDir"] = opt(c.scrcpyDir);
    JsonValue devices = JsonValue::array();
    for (const auto& d : c.devices) devices.push_back(to_json(d));
    j["devices"] = std::move(devices);

    JsonValue dl = JsonValue::object();
    dl["sortMode"] = c.deviceList.sortMode;
    JsonValue dirs = JsonValue::object();
    dirs["status"] = c.deviceList.directions.status;
    dirs["name"] = c.deviceList.directions.name;
    dirs["lastConnected"] = c.deviceList.directions.lastConnected;
    dl["directions"] = std::move(dirs);
    dl["manualOrder"] = list(c.deviceList.manualOrder);
    dl["revision"] = c.deviceList.revision;
    j["deviceList"] = std::move(dl);

    j["defaults"] = c.defaults;
    JsonValue ov = JsonValue::object();
    for (const auto& [k, e] : c.overrides) {
        JsonValue x = JsonValue::object();
        x["enabled"] = e.enabled;
        x["values"] = e.values;
        ov[k] = std::move(x);
    }
    j["overrides"] = std::move(ov);
    JsonValue ap = JsonValue::object();
    for (const auto& [k, e] : c.appParams) {
        JsonValue x = JsonValue::object();
        x["enabled"] = e.enabled;
        x["values"] = e.values;
        ap[k] = std::move(x);
    }
    j["appParams"] = std::move(ap);
    j["migrations"] = c.migrations;
    j["channels"] = JsonValue::object({{"proxies", list(c.channels.proxies)}});
    j["logging"] = JsonValue::object({{"retention", c.logging.retention}});

    JsonValue ui = JsonValue::object();
    ui["language"] = c.ui.language;
    ui["theme"] = c.ui.theme;
    ui["accent"] = c.ui.accent;
    ui["uiScale"] = c.ui.uiScale;
    ui["deviceListDensity"] = c.ui.deviceListDensity;
    JsonValue pc = JsonValue::object();
    const auto& p = c.ui.devicePageControls;
    pc["connectAll"] = p.connectAll;
    pc["disconnectAll"] = p.disconnectAll;
    pc["sort"] = p.sort;
    pc["displayMode"] = p.displayMode;
    pc["appList"] = p.appList;
    pc["params"] = p.params;
    pc["controller"] = p.controller;
    pc["delete"] = p.del;
    ui["devicePageControls"] = std::move(pc);
    ui["uiFont"] = opt(c.ui.uiFont);
    ui["codeFont"] = opt(c.ui.codeFont);
    j["ui"] = std::move(ui);

    JsonValue up = JsonValue::object();
    up["autoCheck"] = c.update.autoCheck;
    up["frequency"] = c.update.frequency;
    up["lastCheckedAt"] = opt(c.update.lastCheckedAt);
    j["update"] = std::move(up);

    JsonValue tray = JsonValue::object();
    tray["iconStyle"] = c.tray.iconStyle;
    tray["closeToTray"] = c.tray.closeToTray;
    j["tray"] = std::move(tray);

    JsonValue ac = JsonValue::object();
    ac["passwordHash"] = opt(c.access.passwordHash);
    ac["salt"] = opt(c.access.salt);
    ac["lockAfter"] = c.access.lockAfter;
    j["access"] = std::move(ac);

    JsonValue ec = JsonValue::object();
    ec["orvoEnabled"] = c.externalControl.orvoEnabled;
    if (c.externalControl.lastPort) ec["lastPort"] = *c.externalControl.lastPort;
    j["externalControl"] = std::move(ec);

    JsonValue ct = JsonValue::object();
    ct["autoShow"] = c.controller.autoShow;
    ct["dock"] = c.controller.dock;
    ct["enabled"] = list(c.controller.enabled);
    ct["disabled"] = list(c.controller.disabled);
    j["controller"] = std::move(ct);

    if (c.window) {
        JsonValue w = JsonValue::object();
        w["width"] = c.window->width;
        w["height"] = c.window->height;
        w["x"] = c.window->x;
        w["y"] = c.window->y;
        j["window"] = std::move(w);
    } else {
        j["window"] = nullptr;
    }
    return j;
}

std::string dump_pretty(const JsonValue& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

std::string dump_compact(const JsonValue& value) {
    std::string out;
    write_value(out, value, -1, 0);
    return out;
}

std::string config_file_bytes(const AppConfig& cfg) { return dump_pretty(to_json(cfg)); }

}  // namespace config
