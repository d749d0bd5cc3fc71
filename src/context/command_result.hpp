#pragma once
// What a command body hands back to the dispatcher: the success value as JSON, or the error value
// exactly as the page must receive it (a UserError object, a plain text as a JSON string, ...).
// Ordered JSON: the key order of records and of error objects is part of what the page receives.
#include <nlohmann/json.hpp>

#include <expected>

namespace app {

using CommandResult = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

}  // namespace app
