#pragma once
// Window arrangement of session windows: every new scrcpy window gets a cell of a grid laid over
// the primary monitor's usable area, the lowest cell no running session holds, and scrcpy is told
// the cell's corner ("--window-x" / "--window-y"). The cell size comes from an estimate of the
// window: the requested window size, else the mirrored picture's size fitted into the area, else
// a default. A full grid reuses slot 0 and marks the launch degraded; a window the user placed,
// or a platform that does not let applications place windows, is left alone.
//
// The decisions are pure functions over plain values (`place`, `parse_display_info`,
// `is_wayland_session`, `placement_area`); `arrange_window` only gathers their inputs. Nothing
// here fails a launch: every failed query falls back to a default.
#include "context/handle.hpp"
#include "context/session_types.hpp"
#include "context/window_shell.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// The rectangle windows are placed in, in logical pixels.
struct LogicalArea {
    std::int32_t x, y, width, height;
    bool operator==(const LogicalArea&) const = default;
};

// The device's display in pixels, as the device reports it (rotation applied).
struct DisplaySize {
    std::int32_t width, height;
    bool operator==(const DisplaySize&) const = default;
};

struct Placement {
    bool arranged = false;
    std::optional<std::uint32_t> slot;
    std::optional<std::int32_t> window_x, window_y;  // both present exactly when arranged
    bool slot_reused = false;
    std::optional<ArrangeSkip> skip;  // none when arranged
    bool operator==(const Placement&) const = default;
};

// The session-log line of a placement: `warn` selects WARN over INFO.
struct PlacementLine {
    bool warn;
    std::string text;
    bool operator==(const PlacementLine&) const = default;
};

// A physical rectangle in logical pixels. A scale factor that is not a positive finite number,
// or that is 1 within the double epsilon, leaves the rectangle as it is (saturated to 32 bits).
// Otherwise each value is divided by the factor and rounded down, saturated (NaN gives 0), and a
// width or height below 1 becomes 1. The 64-bit inputs hold a monitor's signed position and
// unsigned size without overflow.
LogicalArea to_logical_area(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                            double scale_factor);

// A rectangle in physical pixels, wide enough for any monitor's position and size.
struct PhysicalArea {
    std::int64_t x, y, width, height;
    bool operator==(const PhysicalArea&) const = default;
};

// The part of a monitor windows go in: its work area when both sides are non-zero, else the
// monitor rectangle less 32 at the top and 88 of its height (at least 1).
PhysicalArea usable_area(const app::Monitor& monitor);

// usable_area of a primary monitor in logical pixels. No monitor gives 1920 x 1080 at (0, 0).
LogicalArea placement_area(const std::optional<app::Monitor>& primary);

// The leading ASCII digits of `word` as a decimal number ("2400," gives 2400); none when the word
// does not start with a digit or the number does not fit 32 signed bits.
std::optional<std::int32_t> parse_display_size(std::string_view word);

// The display size in the output of "dumpsys display | grep -m1 mBaseDisplayInfo": the words
// after "real " in the first line holding "mBaseDisplayInfo" (else the first holding "real "),
// "W x H" with both sides above 0; swapped when the line's "rotation " is 1 or 3. None when no
// line gives a size.
std::optional<DisplaySize> parse_display_info(std::string_view output);

// True for a Wayland session: XDG_SESSION_TYPE, trimmed, is "wayland" in any letter case, or
// WAYLAND_DISPLAY is set and not blank. Absent variables are none.
bool is_wayland_session(std::optional<std::string_view> xdg_session_type,
                        std::optional<std::string_view> wayland_display);

// The slots of the running records that have one.
std::set<std::uint32_t> occupied_slots_of(const std::vector<SessionRecord>& records);

// The placement of a new window once the platform allows positioning: `words` is the launch's
// argument list split into words (scrcpy::flat_tokens), `device_display` the device's display
// when it was asked for and answered. A window the user positioned is skipped (`User`).
Placement place(const LogicalArea& area, const std::set<std::uint32_t>& occupied,
                const std::vector<std::string>& words, std::optional<DisplaySize> device_display);

// The whole arrangement for a launch: the running sessions' slots from the registry, the Wayland
// check of this process's environment, the device's display through adb on `connection_id`
// (asked only when some session runs, the first window landing in slot 0 whatever its size;
// 10 s at most), and the primary monitor of the window shell. Blocking: run it where a launch
// runs, on the blocking pool.
Placement arrange_window(const app::AppHandle& handle, const std::filesystem::path& adb,
                         const std::string& connection_id, const std::vector<std::string>& args);

// None when arranged in a free slot; WARN "[窗口排列] {crowding}" when the slot was reused; INFO
// "[窗口排列] {reason}，未参与自动排列" when skipped.
std::optional<PlacementLine> placement_line(const Placement& placement);

}  // namespace session
