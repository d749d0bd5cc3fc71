#include "device/apps_env.hpp"

#include "context/tool_folder.hpp"

namespace apps {

std::expected<std::filesystem::path, ui_message::UserError> environment_dir_from(
    const std::expected<std::filesystem::path, std::string>& folder) {
    using ui_message::UserError;
    if (!folder)
        return std::unexpected(
            UserError::make("session.environmentNotReady").with_detail(folder.error()));
    auto missing = assets::missing_bins(*folder);
    if (!missing.empty()) {
        std::string detail;
        for (const auto& name : missing) {
            if (!detail.empty()) detail += "、";
            detail += name;
        }
        return std::unexpected(UserError::make("session.environmentNotReady").with_detail(detail));
    }
    return *folder;
}

std::expected<std::filesystem::path, ui_message::UserError> environment_dir(
    const app::AppHandle& h) {
    return environment_dir_from(scrcpy::scrcpy_dir(h));
}

}  // namespace apps
