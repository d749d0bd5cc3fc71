#pragma once
// The fixed description of the application that the shell is built from: package information,
// the window that exists from the start and the per-user data folder. Qt-free so the rules are
// testable on their own; the permission table of the bridge lives with the routing (routing.hpp).
#include "context/window_shell.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace shell_qt {

// The build's version: `project(VERSION)` in CMakeLists.txt.
inline constexpr const char* kBuildVersion = PW_VERSION;
// Overrides the running program's version (tests of the update check point it at a release).
inline constexpr const char* kAppVersionVar = "PANELWRIGHT_APP_VERSION";

struct PackageInfo {
    std::string product_name = "Panelwright";
    std::string version = kBuildVersion;
    std::string identifier = "com.panelwright";
    std::string description = "Panelwright - scrcpy launcher";
    std::string program_name = "panelwright";
};

// The running program's version: PANELWRIGHT_APP_VERSION without surrounding white space when it
// is set and not blank, else the build's version.
std::string running_version();
// The package information of this run: the defaults, with running_version() as the version.
PackageInfo package_info();

// The window declared in the context: "main" on "index.html", hidden, 1100 x 720, minimum
// 1000 x 720, background #0b0d11.
app::WindowSpec main_window_spec(const PackageInfo& info);

// The per-user data directory on Linux: $XDG_DATA_HOME when set and absolute (the XDG rule:
// a relative value is ignored), else $HOME/.local/share; an error without either.
std::expected<std::filesystem::path, std::string> user_data_dir();

}  // namespace shell_qt
