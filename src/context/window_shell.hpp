#pragma once
// The one interface through which the core reaches the window shell. The Qt program implements
// it (src/shell_qt); tests use a recording fake (tests/support). Every call may be made from any
// thread unless it says otherwise; the implementation marshals onto the event-loop thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    // The work area (screen less panels and docks); zero when unknown.
    PhysicalPosition work_position;
    PhysicalSize work_size;
    double scale_factor = 1.0;
};

// Settings for a new webview window.
struct WindowSpec {
    std::string label;
    std::string page;  // embedded page, for example "index.html" or "controller.html"
    std::string title;
    double width = 800;  // inner size in logical units
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<PhysicalPosition> position;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool focus = true;
    bool skip_taskbar = false;
    std::string background = "#0b0d11";
};

using Result = std::expected<void, std::string>;

// One entry of the tray icon's menu.
struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

class WindowShell {
  public:
    virtual ~WindowShell() = default;

    // --- windows by label ---
    virtual bool has_window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual Result create_window(const WindowSpec& spec) = 0;
    virtual Result show_window(const std::string& label) = 0;
    virtual Result hide_window(const std::string& label) = 0;
    virtual Result close_window(const std::string& label) = 0;
    virtual Result focus_window(const std::string& label) = 0;
    virtual Result unminimize_window(const std::string& label) = 0;
    virtual Result set_always_on_top(const std::string& label, bool on_top) = 0;
    virtual Result center_window(const std::string& label) = 0;

    virtual std::expected<bool, std::string> is_visible(const std::string& label) = 0;
    virtual std::expected<bool, std::string> is_focused(const std::string& label) = 0;
    virtual std::expected<bool, std::string> is_maximized(const std::string& label) = 0;
    virtual std::expected<bool, std::string> is_minimized(const std::string& label) = 0;
    virtual std::expected<bool, std::string> is_fullscreen(const std::string& label) = 0;
    virtual std::expected<double, std::string> scale_factor(const std::string& label) = 0;
    virtual std::expected<PhysicalSize, std::string> inner_size(const std::string& label) = 0;
    virtual std::expected<PhysicalSize, std::string> outer_size(const std::string& label) = 0;
    virtual std::expected<PhysicalPosition, std::string> outer_position(
        const std::string& label) = 0;
    virtual Result set_inner_size_physical(const std::string& label, PhysicalSize size) = 0;
    virtual Result set_inner_size_logical(const std::string& label, double width,
                                          double height) = 0;
    virtual Result set_outer_position(const std::string& label, PhysicalPosition pos) = 0;

    // --- monitors ---
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual std::optional<Monitor> current_monitor(const std::string& label) = 0;

    // --- events: a named event with a JSON payload to every window ---
    virtual Result emit_all(const std::string& event, const nlohmann::ordered_json& payload) = 0;

    // --- event loop ---
    // Runs `fn` on the event-loop thread; returns at once.
    virtual void run_on_event_loop(std::function<void()> fn) = 0;
    virtual bool on_event_loop_thread() = 0;
    // Asks the event loop to exit with `code`; the exit path of the program follows.
    virtual void request_exit(int code) = 0;

    // --- tray (absent where the platform offers none) ---
    virtual bool tray_available() = 0;

    // --- paths ---
    // The per-user data directory (on Linux $XDG_DATA_HOME, else ~/.local/share).
    virtual std::expected<std::filesystem::path, std::string> data_dir() = 0;
    virtual std::expected<std::filesystem::path, std::string> pictures_dir() = 0;
    virtual std::expected<std::filesystem::path, std::string> home_dir() = 0;

    virtual std::string app_version() = 0;

    // --- tray icon operations (a shell without a tray keeps these defaults) ---
    // Sets the image of the tray icon `id` from PNG bytes.
    virtual Result set_tray_icon_png(const std::string& /*id*/,
                                     const std::vector<std::uint8_t>& /*png*/) {
        return std::unexpected(std::string("tray unavailable"));
    }
    // Replaces the menu of the tray icon `id`.
    virtual Result set_tray_menu(const std::string& /*id*/,
                                 const std::vector<TrayMenuItem>& /*items*/) {
        return std::unexpected(std::string("tray unavailable"));
    }
    // Removes the tray icon `id`.
    virtual Result remove_tray_icon(const std::string& /*id*/) {
        return std::unexpected(std::string("tray unavailable"));
    }
};

}  // namespace app
