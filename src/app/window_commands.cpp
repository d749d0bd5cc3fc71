#include "app/window_commands.hpp"

#include "app/instance.hpp"
#include "app/presentation.hpp"
#include "app/tray.hpp"
#include "context/data_root.hpp"
#include "context/opener.hpp"
#include "foundation/config_file.hpp"
#include "foundation/logger.hpp"
#include "foundation/ui_message.hpp"

#include <fmt/format.h>

namespace app {

CommandResult open_log_dir(const AppHandle& h) {
    auto root = config::app_data_root(h);
    if (!root) return std::unexpected(root.error());
    const auto dir = logger::log_dir(*root);
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        // The system's own text, in the same form as every other OS failure the program reports.
        if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
    }
    if (auto r = shell::open_dir(dir); !r) return std::unexpected(r.error());
    return nlohmann::ordered_json(nullptr);
}

CommandResult open_external_link(const std::string& link) {
    for (const auto& [id, url] : kExternalLinks) {
        if (id != link) continue;
        if (auto r = shell::open_url(std::string(url)); !r)
            return std::unexpected(
                ui_message::UserError::make("link.openFailed").with_detail(r.error()));
        return nlohmann::ordered_json(nullptr);
    }
    std::string ids;
    for (const auto& [id, _] : kExternalLinks) ids += (ids.empty() ? "" : " / ") + std::string(id);
    auto e = ui_message::UserError::make("link.unknown")
                 .with_detail(fmt::format("未知的链接标识「{}」（可用：{}）", link, ids));
    return std::unexpected(e);
}

CommandResult bring_main_window_to_front(const AppHandle& h) {
    if (tray::USER_HIDDEN.load()) {
        logger::info("app", "主窗口已收进托盘（最后一个设备已断开），跳过前台化");
        return nlohmann::ordered_json(nullptr);
    }
    if (auto r = present_main_window(h, "最后一个设备已断开"); !r)
        return std::unexpected(r.error());
    return nlohmann::ordered_json(nullptr);
}

CommandResult mark_app_exiting() {
    instance::EXITING.exchange(true);
    logger::info("app", "关闭请求：按直接退出处理");
    return nlohmann::ordered_json(nullptr);
}

}  // namespace app
