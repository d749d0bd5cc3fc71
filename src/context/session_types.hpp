#pragma once
// The session registry's records: one `SessionRecord` per started scrcpy child, kept in
// `AppState.sessions` (a map from session id to record). A record is cheap to copy and every copy
// shares the log ring, the child handle and the exit-code cell with the record in the map, so a
// copy taken under the registry lock can be asked about its child and can record its exit after
// the lock is gone.
#include "foundation/ui_message.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace runtime {
class ChildProcess;
}

namespace session {

// Why the arrangement chose no window position.
enum class ArrangeSkip { User, Platform };

// The scrcpy child of a session behind its own mutex. Housekeeping locks it only to ask, without
// blocking, whether the child has exited. The slot also owns the thread that drains the child's
// output into the log ring: it is asked to stop and joined when the last copy of the record goes
// (it never holds the slot itself, so it is never the one joining).
struct ChildSlot {
    std::mutex mu;
    std::shared_ptr<runtime::ChildProcess> process;
    std::jthread reader;  // set once by the launch, before the record is shared
};

// The last output lines of a session, at most `kLogRingMax`.
struct LogRing {
    std::mutex mu;
    std::vector<std::string> lines;
};

// Set once when the session ends; none while it runs.
struct ExitCell {
    std::mutex mu;
    std::optional<std::int32_t> code;
};

inline constexpr std::size_t kLogRingMax = 500;
inline constexpr std::size_t kLogRingTrim = 100;

struct SessionRecord {
    std::string id;  // "{device id}#{pid}@{started_at}"
    std::string device_id;
    std::string alias;          // the device's alias at start
    std::string connection_id;  // the adb serial given to scrcpy after "-s"
    std::vector<std::string> args;
    std::string command;  // "scrcpy" and the full argument vector joined by spaces
    std::optional<std::uint32_t> slot;
    std::optional<std::int32_t> window_x;
    std::optional<std::int32_t> window_y;
    std::shared_ptr<LogRing> log = std::make_shared<LogRing>();
    std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();
    std::shared_ptr<ExitCell> exit_code = std::make_shared<ExitCell>();
    std::uint64_t started_at = 0;  // ms since the Unix epoch
    std::uint32_t pid = 0;
    bool arranged = false;
    bool slot_reused = false;
    std::optional<ArrangeSkip> arrange_skip;

    // True while no exit has been recorded; whether the process is still alive plays no part.
    bool running() const {
        std::lock_guard lk(exit_code->mu);
        return !exit_code->code.has_value();
    }
    std::optional<std::int32_t> recorded_exit() const {
        std::lock_guard lk(exit_code->mu);
        return exit_code->code;
    }
};

// What a successful launch reports: the warning of a start time that could not be saved
// ("session.timeSaveFailed"), and whether the window had to share an occupied screen slot.
struct StartOutcome {
    std::optional<ui_message::UserError> warning;
    bool degraded = false;
};

}  // namespace session
