#pragma once
// What the three steps of the application's self-update share (log scope "app-update"): where the
// application's releases are described and downloaded, this build's package kind and processor
// label, the names of the files the update leaves beside the program, and the discard of a
// pending package.
//
// The latest-release endpoint and the download base are read from the environment on every use
// (PANELWRIGHT_APP_RELEASE_ENDPOINT, PANELWRIGHT_APP_DOWNLOAD_BASE), so tests point them at a
// local server; unset or blank, the official addresses below are used.
#include "context/install_types.hpp"
#include "context/state.hpp"

#include <array>
#include <string>
#include <string_view>

namespace app_update {

inline constexpr const char* kLatestReleaseUrlVar = "PANELWRIGHT_APP_RELEASE_ENDPOINT";
inline constexpr const char* kReleaseDownloadBaseVar = "PANELWRIGHT_APP_DOWNLOAD_BASE";
inline constexpr const char* kDefaultLatestReleaseUrl =
    "https://api.github.com/repos/panelwright/panelwright/releases/latest";
inline constexpr const char* kDefaultReleaseDownloadBase =
    "https://github.com/panelwright/panelwright/releases/download";

// The REST address describing the application's latest release.
std::string latest_release_url();
// The address under which release files lie as "{base}/{tag}/{name}"; trailing "/" removed.
std::string release_download_base();

// Every file the update writes beside the program or in the data root starts with this; start-up
// removes what an earlier run left.
inline constexpr std::string_view kFilePrefix = ".pw2-app-update-";
inline constexpr std::string_view kBackupPrefix = ".pw2-app-update-backup-";

// The product prefixes of package names, tried in this order.
inline constexpr std::array<std::string_view, 2> kProductPrefixes{"Panelwright", "Panelwright2"};

// This build's package kind: AppImage on Linux, Dmg on macOS, Exe on Windows.
PackageKind build_kind();
// This build's processor label: "x86_64" or "aarch64" (another name on other processors).
std::string_view processor_label();
// "Exe", "AppImage", "Deb" or "Dmg".
std::string_view kind_name(PackageKind kind);

// Milliseconds since the Unix epoch: seconds × 1000 plus the whole milliseconds of the fraction;
// 0 for a clock set before the epoch.
unsigned __int128 unix_timestamp();
// `n` in decimal.
std::string decimal(unsigned __int128 n);

// Takes the pending package out of AppState.pending_app_update and deletes its file, ignoring a
// failed delete. Without a pending package nothing happens.
void discard_pending(app::AppState& state);

}  // namespace app_update
