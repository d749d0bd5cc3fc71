#include "shell_qt/app_context.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

namespace shell_qt {

namespace {
constexpr std::string_view k_controller_prefix = "controller-";

constexpr std::array k_all_ops{ops::show, ops::hide, ops::close, ops::destroy, ops::minimize,
                               ops::toggle_maximize, ops::is_decorated, ops::is_maximized, ops::is_visible,
                               ops::start_dragging, ops::set_zoom, ops::app_version, ops::open_dialog};

// Operations a controller window may not perform on itself: the back end closes and hides them.
constexpr std::array k_main_only_ops{ops::hide, ops::close, ops::destroy, ops::minimize, ops::toggle_maximize,
                                     ops::open_dialog};
}  // namespace

WindowKind window_kind(std::string_view label) {
    if (label == "main") return WindowKind::Main;
    // The pattern "controller-*": the prefix followed by anything, the empty rest included.
    if (label.starts_with(k_controller_prefix)) return WindowKind::Controller;
    return WindowKind::Unknown;
}

bool is_shell_namespace(std::string_view name) { return name.starts_with("plugin:"); }

bool is_shell_operation(std::string_view name) {
    for (auto op : k_all_ops)
        if (op == name) return true;
    return false;
}

bool allowed(std::string_view label, std::string_view command) {
    const auto kind = window_kind(label);
    if (kind == WindowKind::Unknown) return false;
    if (!is_shell_namespace(command)) return true;
    if (!is_shell_operation(command)) return false;
    if (kind == WindowKind::Main) return true;
    for (auto op : k_main_only_ops)
        if (op == command) return false;
    return true;
}

app::WindowSpec main_window_spec(const PackageInfo& info) {
    app::WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.title = info.product_name;
    spec.width = 1100;
    spec.height = 720;
    spec.min_width = 1000;
    spec.min_height = 720;
    spec.visible = false;
    spec.background = "#0b0d11";
    return spec;
}

std::expected<std::filesystem::path, std::string> user_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("无法确定用户数据目录（HOME 未设置）"));
    return std::filesystem::path(home) / ".local" / "share";
}

std::string not_found_error(std::string_view command) { return fmt::format("Command {} not found", command); }
std::string not_allowed_error(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace shell_qt
