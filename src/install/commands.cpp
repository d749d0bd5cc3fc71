#include "install/commands.hpp"

#include "app/not_built.hpp"
#include "foundation/ui_message.hpp"

namespace {

app::CommandResult not_built(const char* what) { return std::unexpected(nlohmann::ordered_json(app::not_built_error(what))); }

app::CommandResult not_built_text(const char* what) {
    app::note_not_built(what);
    return std::unexpected(nlohmann::ordered_json(std::string("功能尚未提供：") + what));
}

app::CommandResult update_not_built(const char* kind, const char* what) {
    app::note_not_built(what);
    nlohmann::ordered_json e;
    e["kind"] = kind;
    e["message"] = std::string("功能尚未提供：") + what;
    return std::unexpected(e);
}

}  // namespace

namespace download {

app::CommandResult cmd_get_env_status(const app::AppHandle&) { return not_built_text("get_env_status"); }
app::CommandResult cmd_set_scrcpy_dir(const app::AppHandle&, const std::optional<std::string>&) { return not_built("set_scrcpy_dir"); }

app::CommandResult cmd_get_proxy_list(const app::AppHandle& h) {
    nlohmann::ordered_json j;
    j["direct"] = kDirectReleasesUrl;
    j["proxies"] = h.state()->config.with([](config::AppConfig& c) { return c.channels.proxies; });
    return j;
}

app::CommandResult cmd_add_proxy_address(const app::AppHandle&, const std::string&) { return not_built("add_proxy_address"); }
app::CommandResult cmd_remove_proxy_address(const app::AppHandle&, const std::string&) { return not_built("remove_proxy_address"); }
app::CommandResult cmd_check_update(const app::AppHandle&) { return not_built("check_update"); }
app::CommandResult cmd_start_scrcpy_install(const app::AppHandle&, const std::optional<std::string>&) { return not_built("start_scrcpy_install"); }
app::CommandResult cmd_confirm_scrcpy_install(const app::AppHandle&) { return not_built("confirm_scrcpy_install"); }

app::CommandResult cmd_cancel_scrcpy_install(const app::AppHandle& h) {
    auto ctl = h.state()->install_ctl.copy();
    if (ctl) ctl->request(InstallRequest::Cancel);
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_switch_scrcpy_channel(const app::AppHandle& h) {
    auto ctl = h.state()->install_ctl.copy();
    if (!ctl) return std::unexpected(nlohmann::ordered_json(ui_message::UserError::make("install.noInstall").to_ipc_error()));
    ctl->request(InstallRequest::SkipChannel);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace download

namespace app_update {

app::CommandResult cmd_check_app_update(const app::AppHandle&) { return update_not_built("check", "check_app_update"); }
app::CommandResult cmd_start_app_update(const app::AppHandle&) { return update_not_built("download", "start_app_update"); }

app::CommandResult cmd_cancel_app_update(const app::AppHandle& h) {
    if (auto ctl = h.state()->app_update_ctl.copy()) ctl->request(download::InstallRequest::Cancel);
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_switch_app_update_channel(const app::AppHandle& h) {
    auto ctl = h.state()->app_update_ctl.copy();
    if (!ctl) return std::unexpected(nlohmann::ordered_json("当前没有进行中的应用更新下载"));
    ctl->request(download::InstallRequest::SkipChannel);
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_apply_app_update(const app::AppHandle&) { return update_not_built("write", "apply_app_update"); }

}  // namespace app_update
