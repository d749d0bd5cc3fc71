#pragma once
// The download step of the application's self-update (log scope "app-update"): the package the
// current plan names is streamed into a hidden file in the folder where the new program will be
// needed, reported to every window as "app-update-progress", checked against the plan's SHA-256
// and kept as AppState.pending_app_update for the apply step. While it runs, its control handle
// sits in AppState.app_update_ctl, where switch_app_update_channel and cancel_app_update reach it.
//
// Threading: start_app_update and download_update block for the whole download and belong on the
// blocking pool (the dispatcher runs start_app_update as an asynchronous command). Every member
// of the state is locked on its own and briefly, never across a network wait. The two control
// commands only touch the handle and are safe on the event-loop thread.
#include "context/command_result.hpp"
#include "context/download_ctl.hpp"
#include "context/handle.hpp"
#include "context/install_types.hpp"
#include "context/state.hpp"
#include "runtime/seam.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace app_update {

inline constexpr const char* kProgressEvent = "app-update-progress";

// Payload of "app-update-progress"; every member always present.
struct AppUpdateProgress {
    std::string phase;         // "download" or "verify"
    std::uint8_t percent = 0;  // 0-100
    ui_message::ChannelView channel_view;

    // {"phase","percent","channelView"} in this order.
    nlohmann::ordered_json to_json() const;
};

// Reply of start_app_update.
struct AppUpdateOutcome {
    std::string status;   // "ready" or "canceled"
    std::string version;  // the plan's version when ready, else empty

    static AppUpdateOutcome ready(std::string version) { return {"ready", std::move(version)}; }
    static AppUpdateOutcome canceled() { return {"canceled", {}}; }

    // {"status","version"} in this order.
    nlohmann::ordered_json to_json() const;

    bool operator==(const AppUpdateOutcome&) const = default;
};

// Sends {phase, percent, the channel's view} to every window; a failed send is ignored.
void emit_progress(const app::AppHandle& handle, std::string_view phase, std::uint8_t percent,
                   const download::Channel& channel);

// The running program's own file (the target of /proc/self/exe), or the system's error text.
std::expected<std::filesystem::path, std::string> running_program_path();

// The outside calls of the download, replaceable by tests.
struct DownloadSeams {
    // Where the running program lives; running_program_path by default. The Exe kind's folder.
    std::function<std::expected<std::filesystem::path, std::string>()> program_path;
};
runtime::Seam<DownloadSeams>& download_seams();

// ".pw2-app-update-{version}-{pid}-{unix_ms}.{dmg|download}". Characters of the version outside
// [A-Za-z0-9._+-] become "_" and it is cut to 64 characters: the version comes from the release
// server and must never be able to name another folder.
std::string package_file_name(std::string_view version, PackageKind kind, long pid,
                              unsigned __int128 unix_ms);

// The whole download of the current plan under `ctl` (may be null: nothing can steer it): the
// folder for the plan's kind and its write probe, the discard of the previous pending package,
// each usable channel in turn until one delivers, the digest check, the pending package. A cancel
// answers "canceled"; every failure deletes the package file and answers an AppUpdateError
// ("check" without a plan, "write" for the folder and file permissions, "download" otherwise).
std::expected<AppUpdateOutcome, AppUpdateError> download_update(
    const app::AppHandle& handle, app::AppState& state,
    const std::shared_ptr<download::InstallCtl>& ctl);

// Publishes a fresh control handle in AppState.app_update_ctl, runs download_update with it and
// clears the handle again however the run ends. A second start while one runs is refused with
// "download" "已有更新正在下载，请稍候" and leaves the running one alone.
std::expected<AppUpdateOutcome, AppUpdateError> start_app_update(const app::AppHandle& handle);

}  // namespace app_update
