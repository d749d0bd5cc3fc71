#pragma once
// What a command body hands back to the dispatcher: the success value as JSON, or the error value
// exactly as the page must receive it (a UserError object, a plain text as a JSON string, ...).
#include <nlohmann/json.hpp>

#include <expected>

namespace app {

using CommandResult = std::expected<nlohmann::json, nlohmann::json>;

}  // namespace app
