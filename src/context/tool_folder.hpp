#pragma once
// The scrcpy folder: where it is for the configuration in force, and whether it holds the two
// programs every session, app listing and wireless command needs.
#include "context/handle.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scrcpy {

// The best-fit scrcpy version and this platform's release name ("linux-x86_64"), or none.
inline constexpr const char* kBestFitVersion = "5.0.1";
std::optional<std::string> platform_release_name();

// The configured text, trimmed, when it names a usable custom folder: an absolute path that does
// not exist yet or is a folder (an existing file or other non-folder is refused).
std::optional<std::filesystem::path> valid_custom_dir(const std::optional<std::string>& configured);
// valid_custom_dir of the configuration's scrcpyDir.
std::optional<std::filesystem::path> custom_dir(const app::AppHandle& handle);

// The configured folder when valid, else "scrcpy-{platform}-v5.0.1" in the data root; an error
// text on a platform without a scrcpy release.
std::expected<std::filesystem::path, std::string> resolve_scrcpy_dir(
    const std::filesystem::path& data_root, const std::optional<std::string>& configured);
// The scrcpy folder in use for this handle's configuration.
std::expected<std::filesystem::path, std::string> scrcpy_dir(const app::AppHandle& handle);

}  // namespace scrcpy

namespace assets {

// The names among "scrcpy" and "adb", in this order, that are not regular files in `dir`.
std::vector<std::string> missing_bins(const std::filesystem::path& dir);

}  // namespace assets
