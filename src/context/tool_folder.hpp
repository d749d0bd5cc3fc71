#pragma once
// The scrcpy folder: where it is for the configuration in force, and whether it holds the two
// programs every session, app listing and wireless command needs.
#include "context/handle.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrcpy {

// The scrcpy release this build is made for: part of the default folder's name and the version
// the compatibility status compares against.
inline constexpr std::string_view kBestFitVersion = "5.0.1";

// A platform scrcpy publishes a release for. `label` names that release's archive and the
// default folder; `archive` is the archive's kind, "zip" or "tar.gz".
struct Platform {
    std::string_view os;
    std::string_view arch;
    std::string_view label;
    std::string_view archive;

    bool operator==(const Platform&) const = default;
};

// Every supported platform, in a fixed order (the first row matching os and arch wins).
inline constexpr std::array<Platform, 5> kPlatforms{{
    {"windows", "x86_64", "win64", "zip"},
    {"windows", "aarch64", "winarm64", "zip"},
    {"linux", "x86_64", "linux-x86_64", "tar.gz"},
    {"macos", "aarch64", "macos-aarch64", "tar.gz"},
    {"macos", "x86_64", "macos-x86_64", "tar.gz"},
}};

// The operating system and architecture this program was built for, in the names of the table
// ("linux", "x86_64"); a platform without a name of its own is "unknown".
#if defined(__linux__)
inline constexpr std::string_view kBuildOs = "linux";
#elif defined(__APPLE__)
inline constexpr std::string_view kBuildOs = "macos";
#elif defined(_WIN32)
inline constexpr std::string_view kBuildOs = "windows";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kBuildOs = "freebsd";
#else
inline constexpr std::string_view kBuildOs = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kBuildArch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view kBuildArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kBuildArch = "riscv64";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

// The table row for `os` and `arch`, or "当前平台暂不受支持：{os}/{arch}".
std::expected<Platform, std::string> platform_for(std::string_view os, std::string_view arch);
// platform_for this build's os and architecture.
std::expected<Platform, std::string> current();

// The configured text, trimmed, when it names a usable custom folder: an absolute path (it starts
// with "/") that does not exist yet or is a folder. An existing file or other non-folder is
// refused, and so is a text holding a NUL byte.
std::optional<std::filesystem::path> valid_custom_dir(const std::optional<std::string>& configured);
// valid_custom_dir of the configuration's scrcpyDir.
std::optional<std::filesystem::path> custom_dir(const app::AppHandle& handle);

// The configured folder when valid_custom_dir accepts it, else "scrcpy-{label}-v5.0.1" in the
// data root. A configured text that is set, not blank and refused is logged WARN under "env"
// each time (the default folder is used). The error is current()'s text. Creates nothing.
std::expected<std::filesystem::path, std::string> resolve_scrcpy_dir(
    const std::filesystem::path& data_root, const std::optional<std::string>& configured);
// The scrcpy folder in use for this handle's configuration: resolve_scrcpy_dir over
// config::app_data_root (whose error text is passed on) and the configured scrcpyDir, which is
// copied under AppState.config and nothing else is held. Creates nothing.
std::expected<std::filesystem::path, std::string> scrcpy_dir(const app::AppHandle& handle);

}  // namespace scrcpy

namespace assets {

// The names among "scrcpy" and "adb", in this order, that are not regular files in `dir`.
std::vector<std::string> missing_bins(const std::filesystem::path& dir);

}  // namespace assets
