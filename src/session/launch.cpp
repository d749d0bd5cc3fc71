#include "session/launch.hpp"

#include "context/not_built.hpp"

namespace session {

std::expected<StartOutcome, ui_message::UserError> start_session(const app::AppHandle&,
                                                                 const config::Device&,
                                                                 std::vector<std::string>, bool) {
    return std::unexpected(app::not_built<ui_message::UserError>("启动 scrcpy 会话"));
}

}  // namespace session
