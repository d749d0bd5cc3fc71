#include "session/controller/target.hpp"

#include "context/tool_folder.hpp"
#include "session/registry.hpp"

namespace controller {

using ui_message::UserError;

std::expected<SessionTarget, UserError> session_target(const app::AppHandle& handle,
                                                       const std::string& session_id) {
    auto state = handle.state();
    std::optional<session::SessionRecord> record;
    if (state) record = session::find_record(*state, session_id);
    if (!record) return std::unexpected(UserError::make("controller.sessionNotFound"));
    if (!record->running()) return std::unexpected(UserError::make("controller.sessionNotRunning"));
    if (session::mirrors_virtual_display(record->args))
        return std::unexpected(UserError::make("controller.virtualUnsupported"));
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir)
        return std::unexpected(UserError::make("controller.actionFailed").with_detail(dir.error()));
    return SessionTarget{record->connection_id, std::move(*dir)};
}

}  // namespace controller
