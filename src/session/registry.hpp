#pragma once
// The session registry: look-ups over `AppState.sessions`, the session log ring, recording a
// session's end, stopping sessions, and the "session-changed" event. Every look-up copies the
// records under the registry lock and releases it before returning, so callers never hold it.
#include "context/handle.hpp"
#include "context/session_types.hpp"
#include "foundation/ui_message.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace session {

std::vector<SessionRecord> records(app::AppState& state);
// Every record, newest start first (the order of the session list).
std::vector<SessionRecord> records_newest_first(app::AppState& state);
// The running records of one device, newest start first.
std::vector<SessionRecord> active_records(app::AppState& state, const std::string& device_id);
std::optional<SessionRecord> active_record(app::AppState& state, const std::string& device_id);
// Device ids with at least one running record.
std::set<std::string> active_ids(app::AppState& state);
// A copy of the record with that session id.
std::optional<SessionRecord> find_record(app::AppState& state, const std::string& session_id);

// The JSON view of one record, and of every record newest start first.
nlohmann::ordered_json session_info(const SessionRecord& record);
nlohmann::ordered_json session_infos(app::AppState& state);
// Sends "session-changed" with `infos` to every window; a failed send is ignored.
void publish_sessions(const app::AppHandle& handle, const nlohmann::ordered_json& infos);

// True when an argument asks scrcpy for a virtual display.
bool mirrors_virtual_display(const std::vector<std::string>& args);

// The log scope of a session's lines: "session {alias}".
std::string log_source(const std::string& alias);

enum class LogLevel { Info, Warn };
// Appends one output line to a ring and to the day's log under `source`: trailing carriage
// returns go, a line that is then empty or white space only is dropped, and a full ring (500)
// loses its oldest 100 lines first. The ring keeps the line even when the log sink drops it.
void push_log(LogRing& ring, const std::string& source, LogLevel level, std::string line);
// push_log into the record's own ring under its log source.
void push_log_at(const SessionRecord& record, LogLevel level, std::string line);

// The most ended records the registry keeps after a launch.
inline constexpr std::size_t kEndedKept = 20;
// Under one hold of the registry lock: drops the oldest ended records beyond `kEndedKept`, then
// inserts `record` under its id (replacing one with the same id).
void insert_record(app::AppState& state, SessionRecord record);

// Without blocking: the child's exit code (-1 for a signal) when it has exited; records nothing.
std::optional<std::int32_t> try_finish(const SessionRecord& record);
// Records the exit once (the first call wins) and logs "[会话结束] scrcpy 已退出，退出码 {}".
void record_exit(const SessionRecord& record, std::int32_t code);

// Stops a record's child: SIGTERM (through the record's own child handle, never by a bare pid
// that may have been reused), polls for the end during `grace`, then SIGKILL and at most 3 s more.
// Returns the exit code (-1 for a signal; -1 when the killed child did not end in time either), or
// "结束会话失败：{}" when the kill could not be sent. A child that already ended gives its code.
std::expected<std::int32_t, std::string> stop_child(const SessionRecord& record,
                                                    std::chrono::milliseconds grace);

// Stops every running session of a device (3 s grace each), records the exits and requests one
// controller reconcile when any stopped. Returns whether any stopped, or the first failure text.
std::expected<bool, std::string> stop_sessions_of_device(const app::AppHandle& handle,
                                                         const std::string& device_id);
// Stops the child of every running record, each with `grace` before SIGKILL; errors are ignored.
// The exit path gives 0.5 s.
void shutdown_all(const app::AppHandle& handle, std::chrono::milliseconds grace);

// A copy of the saved device with that id, or "session.deviceNotFound".
std::expected<config::Device, ui_message::UserError> find_device(app::AppState& state,
                                                                 const std::string& device_id);

}  // namespace session
