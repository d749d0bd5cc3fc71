#pragma once
// The JSON reader of the configuration format: a pull reader over JSON text whose failures carry
// the texts of the reader the format was defined with ("missing field `devices`", "invalid type:
// null, expected a string", "trailing comma", ...), and the record protocol the schema reads
// through: a record is an object (unknown keys skipped, a known key twice fails, a missing
// required key fails) or an array of its fields in order.
//
// Positions: with them, a failure text ends in " at line {} column {}". A failure found after
// consuming input points at the last consumed byte; one found at a peeked byte points at it.
//
// Depth: nesting of at most kMaxDepth arrays and objects (records included) reads; one level
// deeper fails with "recursion limit exceeded".
//
// Trap: a failure unwinds as an exception from the failing call to read_document, through the
// schema's field readers. A field reader must let it pass (no catch-all) and must leave nothing
// half-done that outlives the read: read_document's result is all the caller may keep.
#include "foundation/config_records.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

class JsonReader;

// One key of a record: its name, whether a missing key fails the read, and how its value is read.
struct JsonField {
    std::string_view key;
    bool required;
    std::function<void(JsonReader&)> read;
};

class JsonReader {
  public:
    static constexpr int kMaxDepth = 128;

    // The whole of `text` as the one value `read(reader)` returns, with only white space after
    // it; otherwise the failure text.
    template <class T, class F>
    static std::expected<T, std::string> read_document(std::string_view text, bool positions,
                                                       F&& read);

    // --- typed values; each fails with "invalid type: …, expected {what}" on another type ---
    std::string read_string();
    bool read_bool();
    // Instantiated for std::uint16_t, std::uint32_t, std::int32_t and std::uint64_t; `type_name`
    // ("u16", ...) names the type in the failure text.
    template <class Int>
    Int read_int(std::string_view type_name);
    // True (and the null consumed) when the next value is null.
    bool take_null();
    std::optional<std::string> read_opt_string();
    std::optional<std::uint64_t> read_opt_u64();
    // Any JSON value, object members in the order read.
    JsonValue read_any();

    // --- records and containers ---
    // A record named `name` ("struct {name}" in failures). A missing trailing array element takes
    // its field's missing value when the field is not required; more elements than fields fail.
    void read_record(std::string_view name, std::span<const JsonField> fields);
    // A sequence; every element read by `elem(reader)`.
    template <class T, class F>
    void read_list(std::vector<T>& out, F&& elem);
    // A map with string keys; a key given twice keeps its last value.
    template <class T, class F>
    void read_map(std::map<std::string, T>& out, F&& elem);

  private:
    struct Failure {
        std::string text;
    };
    struct Number {
        enum Kind { U64, I64, F64 } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };

    JsonReader(std::string_view text, bool with_positions) : s_(text), positions_(with_positions) {}

    [[noreturn]] void fail_index(std::size_t idx, std::string_view msg) const;
    // A failure after consuming input.
    [[noreturn]] void error(std::string_view msg) const { fail_index(i_, msg); }
    // A failure at the peeked byte.
    [[noreturn]] void peek_error(std::string_view msg) const;
    // "invalid type: {the next value}, expected {expected}", the value consumed first.
    [[noreturn]] void invalid_type(std::string_view expected);

    int peek_ws();
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void eat() { ++i_; }
    int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
    void ident(std::string_view rest);

    // One level deeper, at the opening bracket (peeked); fails past kMaxDepth.
    void enter();
    void leave() { ++depth_; }

    Number number();
    unsigned hex4();
    std::string string();

    // Skips a value of a key the record does not define.
    void skip_value();
    // Sequence protocol: true when another element follows (not yet read).
    bool seq_next(bool& first);
    // Consumes the closing bracket after seq_next returned false.
    void end_seq() { eat(); }
    // Map protocol: true with the key read (colon not yet read).
    bool map_next_key(bool& first, std::string& key);
    void colon();
    // Whole-document end: only white space may follow.
    void end();
    // Skips the remaining elements of a sequence and returns how many there were.
    std::size_t count_rest(bool& first);

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = kMaxDepth;  // levels still allowed
    bool positions_;
    bool skipping_ = false;
};

template <class T, class F>
std::expected<T, std::string> JsonReader::read_document(std::string_view text, bool positions,
                                                        F&& read) {
    try {
        JsonReader r(text, positions);
        T value = read(r);
        r.end();
        return value;
    } catch (const Failure& f) {
        return std::unexpected(f.text);
    }
}

template <class T, class F>
void JsonReader::read_list(std::vector<T>& out, F&& elem) {
    if (peek_ws() != '[') invalid_type("a sequence");
    enter();
    eat();
    out.clear();
    bool first = true;
    while (seq_next(first)) out.push_back(elem(*this));
    end_seq();
    leave();
}

template <class T, class F>
void JsonReader::read_map(std::map<std::string, T>& out, F&& elem) {
    if (peek_ws() != '{') invalid_type("a map");
    enter();
    eat();
    out.clear();
    bool first = true;
    std::string key;
    while (map_next_key(first, key)) {
        colon();
        out.insert_or_assign(key, elem(*this));
    }
    eat();
    leave();
}

}  // namespace config
