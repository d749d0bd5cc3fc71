#pragma once
// Where the application's files live for a running shell: the data root and the configuration
// file inside it, and writing the configuration there.
#include "context/handle.hpp"
#include "foundation/config_records.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace config {

// The shell's per-user data directory joined with "Panelwright2"; the shell's error text when
// there is none. Neither creates nor checks the folder.
std::expected<std::filesystem::path, std::string> app_data_root(const app::AppHandle& handle);
// app_data_root joined with "config.json".
std::expected<std::filesystem::path, std::string> config_path(const app::AppHandle& handle);

// config_path + save_config_to; a failure is also logged as ERROR "写入配置失败：{}".
std::expected<void, std::string> save_config_to_disk(const app::AppHandle& handle,
                                                     const AppConfig& cfg);

}  // namespace config
