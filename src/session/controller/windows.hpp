#pragma once
// One controller window: its settings, its size from the buttons it shows, its place at the
// dock edge of the primary monitor, and when it is shown. When windows are made, resized, shown,
// hidden and closed is the reconcile's decision.
#include "context/window_shell.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace controller {

// The page of every controller window.
inline constexpr std::string_view kControllerPage = "controller.html";

// A controller window the running sessions call for.
struct DesiredController {
    std::string session_id;
    std::string device_id;
    std::string label;  // "controller-{pid}-{startedAt}"
    std::uint64_t started_at = 0;
    std::uint32_t pid = 0;
    bool enabled = false;

    bool operator==(const DesiredController&) const = default;
};

std::string controller_label(std::uint32_t pid, std::uint64_t started_at);

// The scale of the controller windows for `ui.uiScale`: "115" 1.15, "130" 1.3, "150" 1.5, any
// other value 1.0.
double scale_factor(std::string_view ui_scale);

// Inner size in logical units.
struct PanelSize {
    double width = 0;
    double height = 0;
    bool operator==(const PanelSize&) const = default;
};

// n buttons (at least one) take a long side of 39 n + 6. "bottom": min(long side, 900) wide and
// 57 high plus 39 for every further 22 buttons; any other dock: 57 wide and the long side high.
// Both sides times `scale`.
PanelSize controller_panel_size(std::string_view dock, std::size_t enabled_count, double scale);

// Where a window of `outer` size goes on `monitor`, in physical pixels: 8 times the monitor's
// scale (rounded) in from the top left corner of its usable area, the top right corner for
// "right", the bottom left for "bottom".
app::PhysicalPosition dock_position(std::string_view dock, const app::Monitor& monitor,
                                    app::PhysicalSize outer);

// The settings a controller window is created with.
app::WindowSpec controller_window_spec(const DesiredController& desired, PanelSize size);

// Creates the window hidden and moves it to its dock position (a failed monitor or size query
// leaves it where the shell put it). The error is the shell's text of a failed creation.
app::Result create_controller_window(app::WindowShell& shell, const DesiredController& desired,
                                     std::string_view dock, std::size_t enabled_count,
                                     double scale);

// For an existing window of a desired controller after its size was set: hidden when the plan
// hides it or the controls are locked; shown when enabled and painted; else left as it is.
enum class Visibility { Hide, Show, Keep };
Visibility visibility(bool in_hide_list, bool locked, bool enabled, bool painted);

}  // namespace controller
