// The update download: start_app_update, cancel_app_update and switch_app_update_channel.
#include "context/not_built.hpp"
#include "install/app_update.hpp"
#include "install/commands.hpp"

namespace app_update {

app::CommandResult cmd_start_app_update(const app::AppHandle&) {
    return std::unexpected(app::not_built<AppUpdateError>("start_app_update", "download"));
}

app::CommandResult cmd_cancel_app_update(const app::AppHandle& h) {
    if (auto ctl = h.state()->app_update_ctl.copy()) ctl->request_cancel();
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_switch_app_update_channel(const app::AppHandle& h) {
    auto ctl = h.state()->app_update_ctl.copy();
    if (!ctl) return std::unexpected("当前没有进行中的应用更新下载");
    ctl->request_skip();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace app_update
