#include "install/install_command.hpp"

#include "context/download_ctl.hpp"
#include "context/tool_folder.hpp"
#include "foundation/logger.hpp"
#include "install/commands.hpp"
#include "install/installation.hpp"
#include "install/release.hpp"
#include "install/verified_download.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

#include <memory>

namespace download {

namespace {

constexpr const char* kScope = "env";

ui_message::UserError install_failed(std::string text) {
    return ui_message::UserError::make("install.failed").with_detail(std::move(text));
}

// Clears AppState.install_ctl when the run ends, however it ends. Only this run's handle is
// cleared: a second start replaced it with its own, whose run clears it (the front end starts
// no second install while one runs).
class PublishedCtl {
  public:
    PublishedCtl(app::AppState& state, std::shared_ptr<InstallCtl> ctl)
        : state_(state), ctl_(std::move(ctl)) {
        state_.install_ctl.with([&](std::shared_ptr<InstallCtl>& slot) { slot = ctl_; });
    }
    ~PublishedCtl() {
        state_.install_ctl.with([&](std::shared_ptr<InstallCtl>& slot) {
            if (slot == ctl_) slot.reset();
        });
    }
    PublishedCtl(const PublishedCtl&) = delete;
    PublishedCtl& operator=(const PublishedCtl&) = delete;

  private:
    app::AppState& state_;
    std::shared_ptr<InstallCtl> ctl_;
};

}  // namespace

std::string channel_text(const std::optional<ui_message::ChannelView>& view) {
    if (!view) return {};
    if (view->kind == ui_message::ChannelView::Kind::Official) return "GitHub 直连";
    return fmt::format("代理 {}", redact_credentials(view->url));
}

std::expected<InstallOutcome, ui_message::UserError> start_scrcpy_install(
    const app::AppHandle& handle, const std::optional<std::string>& mode) {
    const bool latest = mode.value_or("bestFit") == "latest";
    auto state = handle.state();
    if (!state) return std::unexpected(install_failed("应用状态尚未就绪"));

    // The gates: nothing is changed, nothing logged, before all of them pass.
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return std::unexpected(install_failed(std::move(dir.error())));
    if (auto gate = enforce_install_gate(*dir, scrcpy::custom_dir(handle).has_value()); !gate)
        return std::unexpected(install_failed(std::move(gate.error())));
    if (auto free = ensure_sessions_stopped(session::active_ids(*state).size()); !free)
        return std::unexpected(install_failed(std::move(free.error())));
    if (occupied_file(*dir))
        logger::info(
            kScope,
            "运行环境目录内有进程占用（通常是本应用探测拉起的 adb 服务端），将在替换前结束它");

    discard_pending(*state);
    std::expected<InstallOutcome, ChannelsFailure> result;
    {
        const auto ctl = std::make_shared<InstallCtl>();
        PublishedCtl published(*state, ctl);
        result = download_and_verify(handle, *state, ctl, latest);
    }

    if (!result) {
        if (result.error().cancelled) {
            logger::info(kScope, "本次获取已被用户取消（原运行环境未改动）");
            InstallOutcome canceled;
            canceled.status = "canceled";
            return canceled;
        }
        logger::error(kScope, fmt::format("运行环境获取失败：{}", result.error().text));
        return std::unexpected(install_failed(std::move(result.error().text)));
    }
    if (result->status == "done")
        logger::info(kScope,
                     fmt::format("运行环境安装完成：v{}（通道 {}，{}）", result->version,
                                 channel_text(result->channel_view),
                                 result->verified ? "已通过官方校验" : "未经校验（用户已确认）"));
    return std::move(*result);
}

app::CommandResult cmd_start_scrcpy_install(const app::AppHandle& h,
                                            const std::optional<std::string>& mode) {
    auto outcome = start_scrcpy_install(h, mode);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return outcome->to_json();
}

app::CommandResult cmd_check_update(const app::AppHandle& h) {
    auto info = check_update(h);
    if (!info)
        return std::unexpected(
            ui_message::UserError::make("update.checkFailed").with_detail(std::move(info.error())));
    return info->to_json();
}

}  // namespace download
