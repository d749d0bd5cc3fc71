#pragma once
// The main window's size and position across runs: recorded into the in-memory configuration
// after moves and resizes (debounced) and at a close request, restored at start-up.
#include "context/handle.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace window_state {

// Raised by every move or resize of the main window; a debounced record runs only when no newer
// event raised it meanwhile.
extern std::atomic<std::uint64_t> TRACK_SEQ;

inline constexpr std::uint32_t kMinRestoreWidth = 1000;
inline constexpr std::uint32_t kMinRestoreHeight = 720;

// One monitor's whole area in physical pixels.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// True when the saved rectangle overlaps at least one monitor (strict edges, 64-bit arithmetic).
bool overlaps_any(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                  const std::vector<Rect>& monitors);

// Records the geometry of window `label` 250 ms later unless another move or resize comes first.
void schedule_track(const app::AppHandle& handle, const std::string& label);
// Records the geometry of window `label` into `AppState.config` now. Skips a maximized, minimized
// or full-screen window and any failed read.
void track(const app::AppHandle& handle, const std::string& label);
// Applies the saved geometry of `config` to the main window (set-up, before its first show).
void restore(const app::AppHandle& handle, const std::optional<config::WindowGeometry>& saved);

}  // namespace window_state
