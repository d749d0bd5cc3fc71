// The scrcpy folder commands: compatibility, the folder in use, opening it.
#include "session/scrcpy_commands.hpp"

#include "context/not_built.hpp"
#include "context/opener.hpp"
#include "foundation/text.hpp"

#include <fmt/format.h>

namespace scrcpy {

app::CommandResult cmd_get_compat_status(const app::AppHandle&) {
    return std::unexpected(app::not_built<std::string>("scrcpy 版本兼容检查"));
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
