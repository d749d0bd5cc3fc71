#pragma once
// What a command body hands back to the dispatcher: its success value as JSON, or its error in
// the command's own form (a UserError, a plain text, or an AppUpdateError). The dispatcher alone
// turns an error into the value the page receives (`page_value`).
// Ordered JSON: the key order of records is part of what the page receives.
#include "foundation/ui_message.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <variant>

namespace app_update {

// The error of the application-update commands. At the boundary it is the object
// {"kind", "message"}, both always present; the kinds are "check", "download", "write" and
// "noAsset".
struct AppUpdateError {
    std::string kind;
    std::string message;

    static AppUpdateError make(std::string kind, std::string message) {
        return {std::move(kind), std::move(message)};
    }
    static AppUpdateError check(std::string message) { return make("check", std::move(message)); }
    static AppUpdateError download(std::string message) {
        return make("download", std::move(message));
    }
    static AppUpdateError write(std::string message) { return make("write", std::move(message)); }
    static AppUpdateError no_asset(std::string message) {
        return make("noAsset", std::move(message));
    }

    bool operator==(const AppUpdateError&) const = default;
};

}  // namespace app_update

namespace app {

// The one error type at the command edge. A command states its error in its own form; argument
// refusals and failures of the dispatcher itself are plain texts.
class CommandError {
  public:
    using Value = std::variant<ui_message::UserError, std::string, app_update::AppUpdateError>;

    CommandError(ui_message::UserError e) : value_(std::move(e)) {}
    CommandError(std::string text) : value_(std::move(text)) {}
    CommandError(const char* text) : value_(std::string(text)) {}
    CommandError(app_update::AppUpdateError e) : value_(std::move(e)) {}

    const Value& value() const { return value_; }
    // The page's form as compact text, for diagnostics and tests.
    std::string dump() const;

    bool operator==(const CommandError&) const = default;

  private:
    Value value_;
};

// The value an IPC call is rejected with: a UserError as its object (members by key), a plain
// text as a JSON string, an AppUpdateError as {"kind", "message"}.
nlohmann::ordered_json page_value(const CommandError& error);

using CommandResult = std::expected<nlohmann::ordered_json, CommandError>;

}  // namespace app
