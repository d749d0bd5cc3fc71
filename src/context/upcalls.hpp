#pragma once
// The calls the lower subsystems make into the higher ones: the device side asks the session
// registry about running sessions and asks for a controller reconcile. The composition root
// (src/app) fills them when it builds the application handle; a lower subsystem never includes a
// higher one's headers.
//
// Every entry has a neutral default, so a handle nobody wired behaves as if no session ever ran
// and no controller window existed: look-ups find nothing, notifications do nothing, and the two
// calls that must act fail with a text saying so.
#include "context/session_types.hpp"
#include "foundation/config_records.hpp"
#include "foundation/ui_message.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace app {

class AppHandle;
struct AppState;

struct Upcalls {
    // --- the session registry ---
    // Copies of every record, newest start first.
    std::function<std::vector<session::SessionRecord>(AppState&)> session_records = [](AppState&) {
        return std::vector<session::SessionRecord>{};
    };
    // The running records of one device, newest start first.
    std::function<std::vector<session::SessionRecord>(AppState&, const std::string& device_id)>
        active_records =
            [](AppState&, const std::string&) { return std::vector<session::SessionRecord>{}; };
    // Device ids with at least one running record.
    std::function<std::set<std::string>(AppState&)> active_ids = [](AppState&) {
        return std::set<std::string>{};
    };
    // Records a session's exit once (the first call wins) and logs it.
    std::function<void(const session::SessionRecord&, std::int32_t code)> record_exit =
        [](const session::SessionRecord&, std::int32_t) {};
    // Sends "session-changed" with the current session list.
    std::function<void(const AppHandle&)> publish_sessions = [](const AppHandle&) {};
    // Stops every running session of a device: whether any stopped, or the first failure text.
    std::function<std::expected<bool, std::string>(const AppHandle&, const std::string& device_id)>
        stop_sessions_of_device =
            [](const AppHandle&, const std::string&) -> std::expected<bool, std::string> {
        return false;
    };
    // A copy of the saved device with that id, or "session.deviceNotFound".
    std::function<std::expected<config::Device, ui_message::UserError>(
        AppState&, const std::string& device_id)>
        find_device =
            [](AppState&,
               const std::string&) -> std::expected<config::Device, ui_message::UserError> {
        return std::unexpected(ui_message::UserError::make("session.deviceNotFound"));
    };
    // Re-establishes adb's link to a saved wifi device: the connection id to use, or an error text.
    std::function<std::expected<std::string, std::string>(const AppHandle&, const config::Device&)>
        ensure_wireless_link =
            [](const AppHandle&, const config::Device&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("无线重连不可用"));
    };

    // The session list as the front end receives it ("session-changed"), newest start first.
    std::function<nlohmann::ordered_json(AppState&)> session_infos = [](AppState&) {
        return nlohmann::ordered_json::array();
    };
    // The one way a scrcpy session is started (opening an app in a new window uses it).
    std::function<std::expected<session::StartOutcome, ui_message::UserError>(
        const AppHandle&, const config::Device&, std::vector<std::string> args, bool allow_extra)>
        start_session = [](const AppHandle&, const config::Device&, std::vector<std::string>,
                           bool) -> std::expected<session::StartOutcome, ui_message::UserError> {
        return std::unexpected(ui_message::UserError::make("session.startFailed"));
    };

    // --- the controller windows ---
    // Hands one controller reconcile to the blocking pool and returns at once.
    std::function<void(const AppHandle&)> request_reconcile = [](const AppHandle&) {};
};

}  // namespace app
