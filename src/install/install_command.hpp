#pragma once
// start_scrcpy_install: the gates an install passes before anything changes, a fresh control
// handle published in AppState.install_ctl for the run (the device status thread leaves adb alone
// while it is there, and switch_scrcpy_channel / cancel_scrcpy_install reach it), the verified
// download, and the reply.
//
// Threading: blocks for the whole download and installation; the dispatcher runs it as an
// asynchronous command on the blocking pool.
#include "context/handle.hpp"
#include "foundation/ui_message.hpp"
#include "install/install_records.hpp"

#include <expected>
#include <optional>
#include <string>

namespace download {

// The channel text of the completion log line: "GitHub 直连", "代理 {url}" (credentials
// redacted), or empty without a view.
std::string channel_text(const std::optional<ui_message::ChannelView>& view);

// Installs the latest release when `mode` is "latest", else the best-fit version (log scope
// "env"). Replies with the outcome ("done", "needsConfirmation" or "canceled") or
// "install.failed" with the failure text. A refused gate (the folder, the install gate, running
// sessions) fails before anything changes, and leaves an earlier pending install in place.
std::expected<InstallOutcome, ui_message::UserError> start_scrcpy_install(
    const app::AppHandle& handle, const std::optional<std::string>& mode);

}  // namespace download
