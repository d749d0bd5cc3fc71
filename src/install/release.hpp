#pragma once
// Which scrcpy release to download: the archive name for this platform, the reading of the
// code-hosting site's latest-release description, the fall-back to the pinned best-fit version
// when the latest release cannot be learned, and the update check of the Environment page.
//
// The latest-release endpoint and the download base are read from the environment on every use
// (PANELWRIGHT_RELEASE_ENDPOINT, PANELWRIGHT_DOWNLOAD_BASE), so tests point them at a local
// server; unset or blank, the official addresses below are used.
//
// Threading: resolve_target and check_update wait on the network and, for the check, on scrcpy
// itself; they belong on the blocking pool. Everything else is pure.
#include "context/download_ctl.hpp"
#include "context/handle.hpp"
#include "context/locked.hpp"
#include "context/tool_folder.hpp"
#include "install/channels.hpp"
#include "install/http_client.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download {

inline constexpr const char* kReleaseEndpointVar = "PANELWRIGHT_RELEASE_ENDPOINT";
inline constexpr const char* kDownloadBaseVar = "PANELWRIGHT_DOWNLOAD_BASE";
inline constexpr const char* kDefaultReleaseEndpoint =
    "https://api.github.com/repos/Genymobile/scrcpy/releases/latest";
inline constexpr const char* kDefaultDownloadBase =
    "https://github.com/Genymobile/scrcpy/releases/download";

// The REST address describing the latest scrcpy release.
std::string release_endpoint();
// The address under which release files lie as "{base}/v{version}/{name}"; trailing "/" removed.
std::string download_base();

// What to download.
struct Target {
    std::string version;  // without a leading "v"
    std::string asset;    // archive file name; never holds a path separator
    std::string url;      // upstream URL of the archive
    // Set when the latest release could not be learned and the best-fit version took its place;
    // the text is for the log only.
    std::optional<std::string> note;

    bool operator==(const Target&) const = default;
};

// "scrcpy-{label}-v{version}.{zip|tar.gz}".
std::string asset_at(const scrcpy::Platform& platform, std::string_view version);

// The target for `platform` in a latest-release description. Errors:
// "发布信息解析失败：{parser}", "发布信息中缺少版本号", "发布信息中的版本号为空", the platform's
// own failure text, and "官方发布 v{version} 中没有本平台的发布包（应为 {name}），未开始下载。".
// The first asset whose name starts with "scrcpy-{label}-v", ends with the archive extension and
// holds no "/", "\" or NUL is taken, whatever version its name carries; its
// browser_download_url, when that is a text, is the URL, else "{base}/v{version}/{name}".
std::expected<Target, std::string> parse_latest_release_for(
    std::string_view body, const std::expected<scrcpy::Platform, std::string>& platform);
// parse_latest_release_for this build's platform.
std::expected<Target, std::string> parse_latest_release(std::string_view body);

// The pinned version's target (no note), or the platform's failure text.
std::expected<Target, std::string> best_fit_target();
// best_fit_target with the note "无法查询官方最新版本（{failure}），本次改为下载最佳适配版本
// v5.0.1。".
std::expected<Target, std::string> target_from_api(std::string_view failure);

struct ResolvedTarget {
    Target target;
    // The channel that answered the latest-release lookup; none for the best-fit version and for
    // a fall-back.
    std::optional<Channel> lookup;
};

// The target of an install. Without `latest`: best_fit_target, nothing fetched. With it: the
// attempt loop over `channels` fetching the latest-release endpoint under `ctl` (announcing each
// attempt); a description that cannot be read, and a loop in which every channel failed or was
// skipped, fall back to target_from_api. Fails only with a cancel, or with the best-fit target's
// own text.
std::expected<ResolvedTarget, ChannelsFailure> resolve_target(
    app::Locked<ChannelMemory>& memory, const std::vector<Channel>& channels, HttpClient& client,
    const std::shared_ptr<InstallCtl>& ctl, bool latest, const Announce& announce);

// The reply of check_update.
struct UpdateInfo {
    std::string latest;
    std::string best_fit;
    std::string installed;  // "unknown" when no version is found
    std::string state;      // "upToDate", "installedNewer", "updateAvailable" or "notInstalled"

    // {"latest","bestFit","installed","state"} in this order.
    nlohmann::ordered_json to_json() const;
};

// "upToDate", "installedNewer", "updateAvailable", or "notInstalled" when `installed` is no
// comparable version.
std::string update_state(std::string_view installed, std::string_view latest);

// The update check (log scope "env"): the latest release over every channel, without
// announcements and without a control handle, recorded in the channel memory as any download;
// then the installed version of the scrcpy folder. The error is the failure text the command
// sends as the detail of "update.checkFailed".
std::expected<UpdateInfo, std::string> check_update(const app::AppHandle& handle);

}  // namespace download
