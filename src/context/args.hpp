#pragma once
// Reading a command's named arguments out of the call's JSON argument object. Every failure is
// the full rejection text "invalid args `{key}` for command `{command}`: {reason}", which the
// dispatcher sends as a JSON string before the command body runs. Record readers of other modules
// use `invalid_args` so a malformed record argument is refused with the same text.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::args {

std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& reason);

// How a JSON value is named in a type-mismatch reason, e.g. `string "true"`, `integer `-1``:
// foundation's one naming (text::describe_json), so argument and configuration errors agree.
std::string describe(const nlohmann::json& value);
// The reason of a type mismatch: "invalid type: {describe(value)}, expected {expected}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

class Reader {
  public:
    Reader(const std::string& command, const nlohmann::json& body)
        : command_(command), body_(body) {}

    std::expected<std::string, std::string> text(const std::string& key) const;
    // Text or null: a missing key and an explicit null both give none.
    std::expected<std::optional<std::string>, std::string> text_or_null(
        const std::string& key) const;
    std::expected<bool, std::string> boolean(const std::string& key) const;
    std::expected<std::uint32_t, std::string> u32(const std::string& key) const;
    std::expected<std::vector<std::string>, std::string> text_list(const std::string& key) const;
    // A record argument that must be a JSON object; its owner reads its members.
    std::expected<nlohmann::json, std::string> object(const std::string& key) const;
    // A record argument whose owner reads it (as an object or an array) and names the mismatch
    // itself; only a missing key or a bytes body is refused here.
    std::expected<nlohmann::json, std::string> record(const std::string& key) const;
    // A list argument whose elements are records; their owner reads them.
    std::expected<nlohmann::json, std::string> list(const std::string& key) const;

  private:
    // The present value for `key`, or the rejection text of a missing key / a bytes body.
    std::expected<const nlohmann::json*, std::string> present(const std::string& key) const;
    std::string fail(const std::string& key, const std::string& reason) const {
        return invalid_args(key, command_, reason);
    }

    const std::string& command_;
    const nlohmann::json& body_;
};

}  // namespace app::args
