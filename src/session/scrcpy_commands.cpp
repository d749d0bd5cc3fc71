// The scrcpy folder commands: compatibility, the folder in use, opening it.
#include "session/scrcpy_commands.hpp"

#include "context/opener.hpp"
#include "foundation/text.hpp"
#include "session/scrcpy_version.hpp"

#include <fmt/format.h>

namespace scrcpy {

nlohmann::ordered_json to_json(const CompatStatus& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["bestFit"] = s.best_fit;
    j["installed"] = s.installed;
    j["status"] = s.status;
    j["direction"] = s.direction;
    return j;
}

CompatStatus compat_status_of(const std::optional<std::string>& installed) {
    const std::string best_fit(kBestFitVersion);
    const CompatStatus unknown{best_fit, "unknown", "mismatch", "unknown"};
    if (!installed) return unknown;
    const auto order = compare_versions(*installed, kBestFitVersion);
    if (!order) return unknown;
    if (*order == std::strong_ordering::equal) return {best_fit, *installed, "ok", "equal"};
    return {best_fit, *installed, "mismatch", *order > 0 ? "newer" : "older"};
}

app::CommandResult cmd_get_compat_status(const app::AppHandle& h) {
    auto dir = scrcpy_dir(h);
    if (!dir) return std::unexpected(dir.error());
    return to_json(compat_status_of(detect_installed_version(*dir)));
}

app::CommandResult cmd_get_scrcpy_dir(const app::AppHandle& h) {
    auto dir = scrcpy_dir(h);
    if (!dir) return std::unexpected(dir.error());
    return nlohmann::ordered_json(text::utf8_lossy(dir->string()));
}

app::CommandResult cmd_open_scrcpy_dir(const app::AppHandle& h) {
    auto dir = scrcpy_dir(h);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!std::filesystem::exists(*dir, ec)) {
        std::filesystem::create_directories(*dir, ec);
        if (ec)
            return std::unexpected(fmt::format("创建目录失败 {}：{}", dir->string(), ec.message()));
    }
    if (auto r = shell::open_dir(*dir); !r) return std::unexpected(r.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace scrcpy
