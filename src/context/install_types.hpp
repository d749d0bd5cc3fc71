#pragma once
// Records of the install and update side held in the application state. They start empty; the
// download and update code fills them while an install or an update runs.
#include "context/download_ctl.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace download {

// A downloaded scrcpy release awaiting the install step or the user's confirmation. The same
// record, with an empty `reason`, carries a verified archive to the install step.
struct PendingInstall {
    std::string version;
    std::string asset_name;
    std::filesystem::path archive;
    // The staging folder that holds the archive; the install step removes it when it ends.
    std::filesystem::path staging;
    // The target's fallback note (set when the best-fit version replaced the wanted one).
    std::optional<std::string> fallback_note;
    // The full URL the archive came from.
    std::string channel_url;
    // Why the archive is unverified; empty for a verified one.
    std::string reason;
    // The channel that delivered the archive: as the page shows it, and its label for logs.
    ui_message::ChannelView channel_view;
    std::string channel_label;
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
