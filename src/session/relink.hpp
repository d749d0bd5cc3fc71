#pragma once
// The wireless re-link before a session. A "wifi" device can drop out of adb's ready list, and
// its wireless-debugging connect port changes whenever the phone restarts wireless debugging.
// Before a session starts on such a device the launch asks here for a working connection id:
// adb's connect for the saved address, and when the device still is not ready, one mDNS look-up
// for a new connect port, a connect there, and the new port stored in the saved device.
//
// Blocking (adb runs, an mDNS window of up to 4 s): call from a blocking-pool thread. Holds
// `AppState.config` only across the configuration write, never across adb or the status
// publication.
#include "context/handle.hpp"
#include "foundation/config_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace session {

// The outcome of one adb connect for a connection id.
struct LinkAttempt {
    enum class Kind {
        Ready,     // adb lists the connection id as ready
        NotReady,  // the connect ran but the device is not ready; `text` says why
        Failed,    // the connect command itself failed; `text` is its error
    };
    Kind kind = Kind::Ready;
    std::string text;  // empty for Ready

    static LinkAttempt ready() { return {Kind::Ready, {}}; }
    static LinkAttempt not_ready(std::string why) { return {Kind::NotReady, std::move(why)}; }
    static LinkAttempt failed(std::string why) { return {Kind::Failed, std::move(why)}; }
    bool is_ready() const { return kind == Kind::Ready; }
    bool operator==(const LinkAttempt&) const = default;
};

// adb's connect for `connection_id`, then a fresh probe and a status publication, then the
// verdict from the probe's ready set. A connect that fails is `Failed` with its error; a device
// the ready set lacks (or a probe that never succeeded) is `NotReady` with adb's trimmed output,
// or "设备仍不可达" when adb printed nothing. Logs the outcome under "device".
LinkAttempt attempt_link(const app::AppHandle& handle, app::AppState& state,
                         const std::filesystem::path& scrcpy_dir, const config::Device& device,
                         const std::string& connection_id);

// Re-establishes adb's link to a saved wifi device and returns the connection id the session
// must use: the saved one, or one with a newly resolved port. The new port is then stored in the
// saved device (revision raised, status published); when that write fails the new id is still
// returned and a WARN line names the device id. Errors: the scrcpy folder lookup's text, the
// first attempt's text (connect failed, or not ready with no other port found), or the second
// attempt's text.
std::expected<std::string, std::string> ensure_wireless_link(const app::AppHandle& handle,
                                                             const config::Device& device);

}  // namespace session
