#pragma once
// Screenshots of a session's device: adb's screen capture read as raw bytes, checked for the PNG
// signature and saved under a name made from the local date and time in the product's folder
// inside the user's Pictures folder. A saved file never replaces anything already there.
//
// The capture runs on the blocking pool with a deadline and a size cap; the saving (folder, name,
// temporary file, move into place) runs one screenshot at a time under SCREENSHOT_GATE.
#include "context/command_result.hpp"
#include "context/handle.hpp"
#include "foundation/logger.hpp"
#include "foundation/ui_message.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace controller {

// Serialises only the saving of screenshot files, so two screenshots in the same second get
// different names. A std::mutex is released by its guard whatever way a save ends.
extern std::mutex SCREENSHOT_GATE;
// The sequence number of the next save's temporary file; the first save of a run uses 0.
extern std::atomic<std::uint64_t> SCREENSHOT_SEQ;

// The folder inside the Pictures folder.
inline constexpr std::string_view kScreenshotFolder = "Panelwright";

// A device that never answers must not hold a blocking-pool thread for ever.
inline constexpr std::chrono::milliseconds kCaptureTimeout = std::chrono::seconds(30);
// A real screen capture is a few MiB; beyond this the output is not a picture worth keeping.
inline constexpr std::size_t kCaptureMaxBytes = std::size_t{64} << 20;
// How much of adb's error output is kept for the detail; the rest is read and dropped.
inline constexpr std::size_t kCaptureMaxErrorBytes = std::size_t{64} << 10;

// The stamp YYYYMMDDhhmmss of `at`.
std::string screenshot_stamp(const logger::LocalDateTime& at);
// "{stamp}.png" for n = 0, "{stamp}-{n}.png" after.
std::string screenshot_name(std::string_view stamp, unsigned n);
// ".{stamp}-{pid}-{seq}.tmp".
std::string screenshot_temp_name(std::string_view stamp, pid_t pid, std::uint64_t seq);

// True when `bytes` begins with the eight bytes of the PNG signature.
bool is_png(std::string_view bytes);

// The detail of an adb run that failed without error output: "adb 退出码 Some(N)" for an exit
// code, "adb 退出码 None" for a process ended by a signal.
std::string exit_detail(std::optional<int> exit_code);

// The Pictures folder of `shell` (else "Pictures" in the home folder) joined with
// kScreenshotFolder. The error is the path service's text.
std::expected<std::filesystem::path, std::string> screenshot_dir(app::WindowShell& shell);

struct CaptureLimits {
    std::chrono::milliseconds timeout = kCaptureTimeout;
    std::size_t max_bytes = kCaptureMaxBytes;
};

// Runs `adb` -s `connection_id` exec-out screencap -p in a process group of its own, stdin from
// /dev/null, and returns its standard output unchanged. The error is the detail of a failed
// capture: the start's OS text; adb's trimmed error output, else exit_detail; or a text naming
// the time-out or the size cap, after the process group was killed and the child reaped.
std::expected<std::string, std::string> capture_screen(const std::filesystem::path& adb,
                                                       const std::string& connection_id,
                                                       const CaptureLimits& limits);

// Moves `from` to `to` in the same folder unless something of that name exists: renameat2 with
// RENAME_NOREPLACE, else link(2) and unlink. The error is the errno; EEXIST means `to` was taken
// and neither file changed.
std::expected<void, int> move_without_replacing(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Saves `png` in `folder` (created with its parents) under the first free name for the stamp of
// `clock()`, through a synced temporary file that is removed on every failure. Takes
// SCREENSHOT_GATE for the whole save. The error is the system's text.
std::expected<std::filesystem::path, std::string> save_screenshot(
    const std::filesystem::path& folder, std::string_view png, const logger::Clock& clock);

struct ScreenshotOptions {
    CaptureLimits limits;
    logger::Clock clock = logger::local_now;
};

// The whole command with its limits and clock given: {"path"} or a UserError, with the
// "controller-notice" emits of a saved picture and of a capture that is not a PNG image.
app::CommandResult take_screenshot(const app::AppHandle& handle, const std::string& session_id,
                                   const ScreenshotOptions& options);

}  // namespace controller
