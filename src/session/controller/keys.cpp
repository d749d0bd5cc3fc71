#include "session/controller/keys.hpp"

#include "context/not_built.hpp"
#include "session/controller/commands.hpp"

namespace controller {

std::optional<int> key_code(std::string_view) {
    return std::nullopt;
}

void warm_up(const app::AppHandle&, const std::string&) {}

app::CommandResult cmd_key(const app::AppHandle&, const std::string&, const std::string&) {
    return std::unexpected(app::not_built<ui_message::UserError>("controller_key"));
}

}  // namespace controller
