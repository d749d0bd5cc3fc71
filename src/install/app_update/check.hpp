#pragma once
// The first step of the application's self-update (log scope "app-update"): read the latest
// release of the application's own repository over the download channels, pick the one package
// that fits this build, require its SHA-256 digest, compare its version with the running one and
// store the result as AppState.app_update_plan for the download and apply steps.
//
// Threading: check_app_update waits on the network; it belongs on the blocking pool. It locks
// AppState.config, channel_memory, pending_app_update and app_update_plan one at a time, briefly,
// never across a request. Everything else here is pure.
#include "context/command_result.hpp"
#include "context/handle.hpp"
#include "context/install_types.hpp"
#include "install/app_update/app_update.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_update {

// One file of the release.
struct ReleaseAsset {
    std::string name;
    std::optional<std::string> browser_download_url;  // absent or null: none
    std::optional<std::string> digest;                // absent or null: none

    bool operator==(const ReleaseAsset&) const = default;
};

// The latest-release description as far as the check reads it.
struct Release {
    std::string tag_name;
    std::vector<ReleaseAsset> assets;
    bool draft = false;
    bool prerelease = false;

    bool operator==(const Release&) const = default;
};

// The whole of `body` as one Release, only white space after it. Unknown keys are skipped; a
// missing `tag_name` or asset `name`, a value of the wrong type, a known key given twice or
// anything after the value fails with the reader's text (ending in " at line {} column {}").
std::expected<Release, std::string> parse_release(std::string_view body);

// The processor names in Linux package names: "x86_64" gives "amd64", "x86_64"; "aarch64" gives
// "arm64", "aarch64"; any other label none.
std::vector<std::string> arch_aliases(std::string_view label);

// The acceptable package names of one product prefix, in order of preference; none for a
// processor label the kind has no row for.
std::vector<std::string> expected_names_for(std::string_view prefix, std::string_view version,
                                            std::string_view label, PackageKind kind);
// expected_names_for every product prefix (kProductPrefixes), in that order.
std::vector<std::string> expected_names(std::string_view version, std::string_view label,
                                        PackageKind kind);

// The first asset, in release order, whose name equals the first expected name that any asset
// matches byte for byte; names holding "/" or "\" never count. Null when none fits.
const ReleaseAsset* choose_asset(const Release& release, std::string_view version,
                                 std::string_view label, PackageKind kind);

// The digest as the plan stores it: trimmed of white space, a leading "sha256:" removed, then
// exactly 64 ASCII hexadecimal digits, returned in lower case; none otherwise.
std::optional<std::string> plan_digest(std::string_view digest);

// The asset's browser_download_url when it starts with "https://", else
// "{release_download_base()}/{tag}/{name}".
std::string download_url(const ReleaseAsset& asset, std::string_view tag);

// The plan a release gives this build, or the error the check answers with: not a final
// release, empty version, no fitting asset, missing or malformed digest.
std::expected<AppUpdatePlan, AppUpdateError> plan_from(const Release& release,
                                                       std::string_view label, PackageKind kind);

// "updateAvailable" when `current` is older than `latest`, "upToDate" when equal,
// "installedNewer" when newer; none when either is no comparable version.
std::optional<std::string> compare_state(std::string_view current, std::string_view latest);

// The reply of check_app_update.
struct AppUpdateCheck {
    std::string current;
    std::string latest;
    std::string state;  // "upToDate", "installedNewer", "updateAvailable" or "ready"

    // {"current","latest","state"} in this order.
    nlohmann::ordered_json to_json() const;

    bool operator==(const AppUpdateCheck&) const = default;
};

// The whole check for a build of processor `label` and package `kind`: the release over every
// usable channel (a sticky failure enters the channel memory), the plan, the state, the pending
// package kept only for "ready" and discarded otherwise, and the plan stored. A failure changes
// neither the plan nor the pending package.
std::expected<AppUpdateCheck, AppUpdateError> check_app_update(
    const app::AppHandle& handle, std::string_view label = processor_label(),
    PackageKind kind = build_kind());

}  // namespace app_update
