#include "context/tool_folder.hpp"
#include "foundation/text.hpp"

#include "context/data_root.hpp"
#include "foundation/logger.hpp"

#include <fmt/format.h>

namespace scrcpy {

std::expected<Platform, std::string> platform_for(std::string_view os, std::string_view arch) {
    for (const Platform& p : kPlatforms)
        if (p.os == os && p.arch == arch) return p;
    return std::unexpected(fmt::format("当前平台暂不受支持：{}/{}", os, arch));
}

std::expected<Platform, std::string> current() {
    return platform_for(kBuildOs, kBuildArch);
}

std::optional<std::filesystem::path> valid_custom_dir(
    const std::optional<std::string>& configured) {
    if (!configured) return std::nullopt;
    const std::string t = text::trimmed(*configured);
    if (t.empty() || t.front() != '/') return std::nullopt;
    // The OS would read the path only up to a NUL byte: a folder other than the one configured.
    if (t.find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path p(t);
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_directory(st)) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> custom_dir(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return std::nullopt;
    return valid_custom_dir(state->config.with([](config::AppConfig& c) { return c.scrcpyDir; }));
}

std::expected<std::filesystem::path, std::string> resolve_scrcpy_dir(
    const std::filesystem::path& data_root, const std::optional<std::string>& configured) {
    if (auto custom = valid_custom_dir(configured)) return *custom;
    if (configured && !text::trimmed(*configured).empty())
        logger::warn(
            "env",
            fmt::format(
                "配置中的自定义 scrcpy 目录不可用（须为绝对路径且不是文件），已回落到约定目录：{}",
                text::trimmed(*configured)));
    auto platform = current();
    if (!platform) return std::unexpected(platform.error());
    return data_root / fmt::format("{}{}-v{}", "scrcpy-", platform->label, kBestFitVersion);
}

std::expected<std::filesystem::path, std::string> scrcpy_dir(const app::AppHandle& handle) {
    auto root = config::app_data_root(handle);
    if (!root) return std::unexpected(root.error());
    std::optional<std::string> configured;
    if (auto state = handle.state())
        configured = state->config.with([](config::AppConfig& c) { return c.scrcpyDir; });
    return resolve_scrcpy_dir(*root, configured);
}

}  // namespace scrcpy

namespace assets {

std::vector<std::string> missing_bins(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const char* name : {"scrcpy", "adb"}) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(dir / name, ec)) out.emplace_back(name);
    }
    return out;
}

}  // namespace assets
