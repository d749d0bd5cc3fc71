#pragma once
// The permission table of the bridge: the shell operations a page may call and which window may
// call what, decided by the calling window's label. Qt-free so the rules are testable on their
// own. QtShell::route (routing.cpp) applies them to every bridge call before it reaches the
// dispatcher or a shell operation.
#include <string>
#include <string_view>

namespace shell_qt {

// Which permission set a window label falls under.
enum class WindowKind { Main, Controller, Unknown };
WindowKind window_kind(std::string_view label);

// The shell operations a page may call through the bridge, as invoke names. Pages call them like
// program commands: invoke("plugin:window|show"), each acting on the calling window.
namespace ops {
inline constexpr std::string_view show = "plugin:window|show";
inline constexpr std::string_view hide = "plugin:window|hide";
inline constexpr std::string_view close = "plugin:window|close";  // raises the close request
inline constexpr std::string_view destroy = "plugin:window|destroy";
inline constexpr std::string_view minimize = "plugin:window|minimize";
inline constexpr std::string_view toggle_maximize = "plugin:window|toggle_maximize";
inline constexpr std::string_view is_decorated = "plugin:window|is_decorated";
inline constexpr std::string_view is_maximized = "plugin:window|is_maximized";
inline constexpr std::string_view is_visible = "plugin:window|is_visible";
inline constexpr std::string_view start_dragging = "plugin:window|start_dragging";
inline constexpr std::string_view set_zoom = "plugin:webview|set_zoom";
inline constexpr std::string_view app_version = "plugin:app|version";
inline constexpr std::string_view open_dialog = "plugin:dialog|open";
}  // namespace ops

// True when `name` is one of the shell operations above.
bool is_shell_operation(std::string_view name);

// True when a page names a shell operation, known or not (the "plugin:" namespace).
bool is_shell_namespace(std::string_view name);

// The permission check for one call from the window `label`. Program commands are open to both
// window kinds; shell operations follow the table: only the main window may open the folder
// picker and close, destroy, hide, minimize or maximize itself.
bool allowed(std::string_view label, std::string_view command);

// Shell-side rejection texts.
std::string not_found_error(std::string_view command);
std::string not_allowed_error(std::string_view command);

}  // namespace shell_qt
