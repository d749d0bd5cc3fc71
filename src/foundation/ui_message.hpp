#pragma once
// The records every command uses to tell the front end about failures and notices, and how a
// download channel is shown. Plain values, cheap to copy, free to cross threads.
//
// Member order matters: inside event payloads and records a UserError is written as
// "code", "params", "detail"; an IPC rejection carries the same members sorted by key
// ("code", "detail", "params"). Absent parts are left out in both forms.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ui_message {

struct UserError {
    std::string code;
    std::optional<nlohmann::ordered_json> params;
    std::optional<std::string> detail;

    // An error with only a code.
    static UserError make(std::string_view code);
    // A plain error text: code "error.internal", the text unchanged as detail.
    static UserError from(std::string text);

    // The same error with `detail` replaced (an empty text gives a present, empty detail).
    UserError with_detail(std::string detail) &&;
    UserError with_detail(std::string detail) const&;
    UserError with_params(nlohmann::ordered_json params) &&;

    // The payload form: {"code", "params"?, "detail"?}.
    nlohmann::ordered_json to_json() const;
    // The value an IPC call is rejected with: members ordered by key.
    nlohmann::json to_ipc_error() const;

    bool operator==(const UserError&) const = default;
};

struct UserMessage {
    std::string code;
    std::optional<nlohmann::ordered_json> params;

    static UserMessage make(std::string_view code);
    UserMessage with_params(nlohmann::ordered_json params) &&;

    // {"code", "params"?}.
    nlohmann::ordered_json to_json() const;

    bool operator==(const UserMessage&) const = default;
};

struct ChannelView {
    enum class Kind { Official, Proxy };
    Kind kind = Kind::Official;
    std::string url;  // the proxy prefix; empty for the official channel

    static ChannelView official() { return {}; }
    static ChannelView proxy(std::string url) { return {Kind::Proxy, std::move(url)}; }

    // {"kind":"official"} or {"kind":"proxy","url":…}.
    nlohmann::ordered_json to_json() const;

    bool operator==(const ChannelView&) const = default;
};

// JSON conversions, so the records can sit inside nlohmann values. With ordered_json the payload
// order is kept; plain nlohmann::json sorts members by key.
void to_json(nlohmann::ordered_json& j, const UserError& e);
void to_json(nlohmann::json& j, const UserError& e);
void to_json(nlohmann::ordered_json& j, const UserMessage& m);
void to_json(nlohmann::json& j, const UserMessage& m);
void to_json(nlohmann::ordered_json& j, const ChannelView& c);
void to_json(nlohmann::json& j, const ChannelView& c);

// An optional record as a member of another record: null when absent.
template <class T>
nlohmann::ordered_json to_json_or_null(const std::optional<T>& value) {
    return value ? value->to_json() : nlohmann::ordered_json(nullptr);
}

}  // namespace ui_message
