#pragma once
// The records the install commands, the installation step and the front end share: the progress
// event "scrcpy-install-progress", the reply of the install commands, the fallback notice, and
// the unique suffix of staging and backup folder names.
#include "context/download_ctl.hpp"
#include "context/handle.hpp"
#include "foundation/ui_message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace download {

// The hint that ends every install failure the user can act on.
inline constexpr const char* kInstallHint =
    "可在「更多」页点「打开目录」，手动把 scrcpy 与 adb 放入约定目录后重新检测。";

// Payload of "scrcpy-install-progress": eleven members, always all present, null when unset.
struct InstallProgress {
    std::string phase;
    std::uint8_t percent = 0;
    std::uint32_t attempt = 0;
    std::uint32_t attempt_total = 0;
    std::optional<std::string> asset;
    std::optional<std::uint64_t> done;
    std::optional<std::uint64_t> total;
    std::optional<std::string> version;
    std::optional<ui_message::ChannelView> channel_view;
    std::optional<ui_message::ChannelView> attempt_channel_view;
    std::optional<bool> replace_stopping_adb;

    // The phase and percent, the channel's view when one is given, everything else unset.
    static InstallProgress plain(std::string phase, std::uint8_t percent,
                                 std::optional<ui_message::ChannelView> channel = std::nullopt);
    InstallProgress with_asset(std::string asset) &&;

    // {"phase","percent","attempt","attemptTotal","asset","done","total","version",
    //  "channelView","attemptChannelView","replaceStoppingAdb"} in this order.
    nlohmann::ordered_json to_json() const;
};

// Sends the record to every window; a failed send is ignored.
void emit_progress(const app::AppHandle& handle, const InstallProgress& progress);
// The announcement of a channel attempt: phase "download", percent 0, `attempt` of
// `attempt_total`, attemptChannelView = the channel's view, every other member unset.
void emit_attempt(const app::AppHandle& handle, std::uint32_t attempt, std::uint32_t attempt_total,
                  const Channel& channel);

// Reply of the scrcpy install commands: eight members, always present.
struct InstallOutcome {
    std::string status;  // "done", "needsConfirmation" or "canceled"
    std::string version;
    std::string asset;
    std::string channel_url;
    bool verified = false;
    std::optional<ui_message::ChannelView> channel_view;
    std::optional<ui_message::UserError> unverified_reason_message;
    std::optional<ui_message::UserMessage> note_message;

    // {"status","version","asset","channelUrl","verified","channelView",
    //  "unverifiedReasonMessage","noteMessage"} in this order.
    nlohmann::ordered_json to_json() const;
};

// No note: none; a note: "install.fallbackToBestFit" with params {"version"}. The note's own
// text is only logged.
std::optional<ui_message::UserMessage> note_message(const std::optional<std::string>& note,
                                                    std::string_view version);

// "{pid}-{nanoseconds since the Unix epoch}" (0 nanoseconds before the epoch).
std::string unique_suffix();

}  // namespace download
