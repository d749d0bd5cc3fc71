#include "install/commands.hpp"
#include "foundation/text.hpp"

#include "context/config_update.hpp"
#include "context/tool_folder.hpp"
#include "foundation/config_json.hpp"
#include "foundation/config_records.hpp"
#include "foundation/logger.hpp"
#include "foundation/ui_message.hpp"
#include "install/install_ctl.hpp"
#include "install/installation.hpp"
#include "install/proxy.hpp"
#include "install/verified_download.hpp"

namespace download {

namespace {

ui_message::UserError dir_locked(const char* detail) {
    return ui_message::UserError::make("environment.dirLocked").with_detail(detail);
}
ui_message::UserError invalid_dir(const char* detail) {
    return ui_message::UserError::make("environment.invalidDir").with_detail(detail);
}

}  // namespace

app::CommandResult cmd_get_env_status(const app::AppHandle& h) {
    auto dir = scrcpy::scrcpy_dir(h);
    if (!dir) return std::unexpected(dir.error());
    const bool is_custom = scrcpy::custom_dir(h).has_value();
    const auto missing = assets::missing_bins(*dir);
    nlohmann::ordered_json j;
    j["dir"] = text::utf8_lossy(dir->string());
    j["dirHint"] = kEnvDirHint;
    j["ready"] = missing.empty();
    j["missing"] = missing;
    j["isCustom"] = is_custom;
    return j;
}

std::expected<std::optional<std::string>, ui_message::UserError> judge_scrcpy_dir(
    const std::optional<std::string>& path) {
    if (!path) return std::optional<std::string>{};
    const std::string t = text::trimmed(*path);
    if (t.empty()) return std::optional<std::string>{};
    if (t.front() != '/') return std::unexpected(invalid_dir("scrcpy 目录必须是绝对路径"));
    if (t.find('\0') != std::string::npos)
        return std::unexpected(invalid_dir("scrcpy 目录中不能包含空字符"));
    std::error_code ec;
    const auto st = std::filesystem::status(t, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_directory(st))
        return std::unexpected(invalid_dir("该路径指向一个文件，请选择目录"));
    return std::optional<std::string>(t);
}

app::CommandResult cmd_set_scrcpy_dir(const app::AppHandle& h,
                                      const std::optional<std::string>& path) {
    auto saved = config::with_config_write(
        [h, path]() -> std::expected<config::AppConfig, ui_message::UserError> {
            auto state = h.state();
            if (!state) return std::unexpected(ui_message::UserError::from("应用状态尚未就绪"));
            // Snapshots: the install state is read once, before the path is judged.
            const bool installing = state->install_ctl.copy() != nullptr;
            const bool pending = state->pending_install.with([](auto& p) { return p.has_value(); });
            if (installing)
                return std::unexpected(
                    dir_locked("运行环境获取进行中，请等待本次获取结束后再修改目录"));
            if (pending)
                return std::unexpected(dir_locked("本次获取尚待确认，请先完成或取消后再修改目录"));
            auto value = judge_scrcpy_dir(path);
            if (!value) return std::unexpected(value.error());
            return config::mutate_and_persist(
                h,
                [v = *value](config::AppConfig& cfg) -> std::expected<void, ui_message::UserError> {
                    cfg.scrcpyDir = v;
                    return {};
                });
        });
    if (!saved) return std::unexpected(saved.error());
    return config::to_json(*saved);
}

app::CommandResult cmd_confirm_scrcpy_install(const app::AppHandle& h) {
    auto outcome = confirm_scrcpy_install(h);
    if (!outcome)
        return std::unexpected(
            ui_message::UserError::make("install.confirmFailed").with_detail(outcome.error()));
    return outcome->to_json();
}

app::CommandResult cmd_cancel_scrcpy_install(const app::AppHandle& h) {
    if (auto ctl = install_ctl(*h.state())) {
        logger::info("env", "用户请求取消本次获取");
        ctl->request_cancel();
    }
    // A download that waits for confirmation is dropped with its staging folder.
    discard_pending(*h.state());
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_switch_scrcpy_channel(const app::AppHandle& h) {
    auto ctl = install_ctl(*h.state());
    if (!ctl) return std::unexpected(ui_message::UserError::make("install.noInstall"));
    logger::info("env", "用户请求切换下载通道");
    ctl->request_skip();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace download
