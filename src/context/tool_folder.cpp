#include "context/tool_folder.hpp"
#include "foundation/text.hpp"

#include "context/data_root.hpp"
#include "foundation/logger.hpp"

#include <fmt/format.h>

namespace scrcpy {

std::optional<std::string> platform_release_name() {
#if defined(__linux__) && defined(__x86_64__)
    return std::string("linux-x86_64");
#elif defined(_WIN64)
    return std::string("win64");
#elif defined(__APPLE__) && defined(__aarch64__)
    return std::string("macos-aarch64");
#elif defined(__APPLE__) && defined(__x86_64__)
    return std::string("macos-x86_64");
#else
    return std::nullopt;
#endif
}

std::optional<std::filesystem::path> valid_custom_dir(
    const std::optional<std::string>& configured) {
    if (!configured) return std::nullopt;
    const std::string t = text::trimmed(*configured);
    if (t.empty() || t.front() != '/') return std::nullopt;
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
    auto release = platform_release_name();
    if (!release) return std::unexpected(std::string("当前平台没有 scrcpy 发行包"));
    return data_root / fmt::format("scrcpy-{}-v{}", *release, kBestFitVersion);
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
