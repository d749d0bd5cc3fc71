#pragma once
// The fixed description of the application that the shell is built from: package information,
// the window that exists from the start and the per-user data folder. Qt-free so the rules are
// testable on their own; the permission table of the bridge lives with the routing (routing.hpp).
#include "context/window_shell.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace shell_qt {

struct PackageInfo {
    std::string product_name = "Panelwright";
    std::string version = "2.9.0";
    std::string identifier = "com.panelwright";
    std::string description = "Panelwright - scrcpy launcher";
    std::string program_name = "panelwright";
};

// The window declared in the context: "main" on "index.html", hidden, 1100 x 720, minimum
// 1000 x 720, background #0b0d11.
app::WindowSpec main_window_spec(const PackageInfo& info);

// The per-user data directory on Linux: $XDG_DATA_HOME when set and absolute (the XDG rule:
// a relative value is ignored), else $HOME/.local/share; an error without either.
std::expected<std::filesystem::path, std::string> user_data_dir();

}  // namespace shell_qt
