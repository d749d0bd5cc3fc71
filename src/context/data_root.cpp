#include "context/data_root.hpp"

#include "foundation/config_file.hpp"
#include "foundation/logger.hpp"

#include <fmt/format.h>

namespace config {

std::expected<std::filesystem::path, std::string> app_data_root(const app::AppHandle& handle) {
    auto dir = handle.shell().data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "Panelwright2";
}

std::expected<std::filesystem::path, std::string> config_path(const app::AppHandle& handle) {
    auto root = app_data_root(handle);
    if (!root) return std::unexpected(root.error());
    return *root / "config.json";
}

std::expected<void, std::string> save_config_to_disk(const app::AppHandle& handle,
                                                     const AppConfig& cfg) {
    auto path = config_path(handle);
    if (!path) return std::unexpected(path.error());
    auto saved = save_config_to(*path, cfg);
    if (!saved) {
        logger::error("config", fmt::format("写入配置失败：{}", saved.error()));
        return saved;
    }
    return {};
}

}  // namespace config
