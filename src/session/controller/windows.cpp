#include "session/controller/windows.hpp"

#include "session/arrangement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace controller {

namespace {

constexpr double kButton = 35;
constexpr double kPadding = 10;  // 5 on either side
constexpr double kGap = 4;
constexpr double kShortSide = 57;
constexpr double kRowStep = 39;
constexpr double kRowMax = 900;
constexpr std::size_t kButtonsPerRow = 22;

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::string controller_label(std::uint32_t pid, std::uint64_t started_at) {
    return fmt::format("controller-{}-{}", pid, started_at);
}

double scale_factor(std::string_view ui_scale) {
    if (ui_scale == "115") return 1.15;
    if (ui_scale == "130") return 1.3;
    if (ui_scale == "150") return 1.5;
    return 1.0;
}

PanelSize controller_panel_size(std::string_view dock, std::size_t enabled_count, double scale) {
    const std::size_t n = std::max<std::size_t>(enabled_count, 1);
    const double count = static_cast<double>(n);
    const double long_side = kButton * count + kPadding + kGap * (count - 1);
    PanelSize size;
    if (dock == "bottom") {
        const double rows = static_cast<double>((n + kButtonsPerRow - 1) / kButtonsPerRow);
        size = {std::min(long_side, kRowMax), kShortSide + kRowStep * (rows - 1)};
    } else {
        size = {kShortSide, long_side};
    }
    return {size.width * scale, size.height * scale};
}

app::PhysicalPosition dock_position(std::string_view dock, const app::Monitor& monitor,
                                    app::PhysicalSize outer) {
    // A monitor without a work area gets the same usable area the session windows are
    // arranged in, so the window never lands left of or above the screen.
    const session::PhysicalArea area = session::usable_area(monitor);
    const std::int64_t margin = std::lround(monitor.scale_factor * 8);
    std::int64_t x = area.x + margin;
    std::int64_t y = area.y + margin;
    if (dock == "right") x = area.x + area.width - std::int64_t{outer.width} - margin;
    if (dock == "bottom") y = area.y + area.height - std::int64_t{outer.height} - margin;
    return {saturate(x), saturate(y)};
}

app::WindowSpec controller_window_spec(const DesiredController& desired, PanelSize size) {
    app::WindowSpec spec;
    spec.label = desired.label;
    spec.page = std::string(kControllerPage);
    spec.title = "";
    spec.width = size.width;
    spec.height = size.height;
    spec.resizable = false;
    spec.visible = false;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.focus = false;
    return spec;
}

app::Result create_controller_window(app::WindowShell& shell, const DesiredController& desired,
                                     std::string_view dock, std::size_t enabled_count,
                                     double scale) {
    const auto spec =
        controller_window_spec(desired, controller_panel_size(dock, enabled_count, scale));
    if (auto r = shell.create_window(spec); !r) return r;
    const auto monitor = shell.primary_monitor();
    if (!monitor) return {};
    const auto outer = shell.outer_size(desired.label);
    if (!outer) return {};
    (void)shell.set_outer_position(desired.label, dock_position(dock, *monitor, *outer));
    return {};
}

Visibility visibility(bool in_hide_list, bool locked, bool enabled, bool painted) {
    if (in_hide_list || locked) return Visibility::Hide;
    if (enabled && painted) return Visibility::Show;
    return Visibility::Keep;
}

}  // namespace controller
