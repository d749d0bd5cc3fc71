#pragma once
// The check that the scrcpy folder is ready for the app and wireless commands.
#include "context/handle.hpp"
#include "foundation/ui_message.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace apps {

// The scrcpy folder when it holds both "scrcpy" and "adb" as regular files. Otherwise
// "session.environmentNotReady" with, as detail, the folder lookup's error text or the missing
// names in the order "scrcpy", "adb" joined by "、".
std::expected<std::filesystem::path, ui_message::UserError> environment_dir(
    const app::AppHandle& h);

// The same check over an already resolved folder (or its lookup error).
std::expected<std::filesystem::path, ui_message::UserError> environment_dir_from(
    const std::expected<std::filesystem::path, std::string>& folder);

}  // namespace apps
