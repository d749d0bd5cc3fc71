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

// The kind of package a build installs; one per build, fixed by its target system.
enum class PackageKind { Exe, AppImage, Deb, Dmg };

// The application update found by the last successful check.
struct AppUpdatePlan {
    std::string version;  // without its leading "v"
    std::string asset;    // file name of the release asset; never holds "/" or "\"
    std::string url;      // where to download it from
    std::string sha256;   // 64 lower-case hexadecimal digits
    PackageKind kind = PackageKind::AppImage;

    bool operator==(const AppUpdatePlan&) const = default;
};

// A downloaded and verified package that waits to be applied.
struct PendingAppUpdate {
    std::filesystem::path path;  // the hidden package file
    std::string version;         // the plan version it was downloaded for
    std::string asset;
    PackageKind kind = PackageKind::AppImage;
    // The digest the file was verified against; applying checks the file against it again
    // before anything is replaced.
    std::string sha256;

    bool operator==(const PendingAppUpdate&) const = default;
};

}  // namespace app_update
