#pragma once
// Records of the install and update side held in the application state. They start empty; the
// download and update code fills them while an install or an update runs.
#include "context/download_ctl.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace download {

// A downloaded scrcpy release awaiting the install step or the user's confirmation.
struct PendingInstall {
    std::string version;
    std::string asset_name;
    std::filesystem::path archive;
    std::filesystem::path staging;
};

}  // namespace download

namespace app_update {

// The application update found by the last check.
struct AppUpdatePlan {
    std::string version;
    std::string asset_name;
    std::string url;
    std::uint64_t size = 0;
};

// The downloaded update package.
struct PendingAppUpdate {
    std::string version;
    std::filesystem::path package;
};

}  // namespace app_update
