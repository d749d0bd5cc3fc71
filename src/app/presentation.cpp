#include "app/presentation.hpp"

#include "app/seams.hpp"
#include "app/tray.hpp"
#include "foundation/logger.hpp"
#include "runtime/executor.hpp"

#include <fmt/format.h>

namespace app {

namespace {
const char* tf(bool b) {
    return b ? "true" : "false";
}
}  // namespace

std::expected<void, std::string> present_main_window(const AppHandle& handle,
                                                     const std::string& reason) {
    auto& shell = handle.shell();
    if (tray::USER_HIDDEN.load())
        logger::info("app", fmt::format("主窗口从托盘恢复（{}）", reason));
    if (!shell.has_window("main")) return std::unexpected(std::string("未找到主窗口"));
    if (auto r = shell.show_window("main"); !r)
        return std::unexpected(fmt::format("显示主窗口失败：{}", r.error()));
    tray::USER_HIDDEN.store(false);

    if (auto r = shell.unminimize_window("main"); !r)
        logger::warn("app", fmt::format("主窗口恢复（unminimize）失败：{}", r.error()));

    bool focused = false;
    if (shell.focus_window("main")) {
        auto f = shell.is_focused("main");
        focused = f && *f;
    }

    bool fallback_used = false;
    if (!focused) {
        if (auto r = shell.set_always_on_top("main", true); r) {
            fallback_used = true;
            (void)shell.focus_window("main");
            if (auto off = shell.set_always_on_top("main", false); !off)
                logger::warn("app", fmt::format("主窗口取消置顶失败：{}", off.error()));
        } else {
            logger::warn("app", fmt::format("主窗口置顶兜底失败：{}", r.error()));
        }
    }

    auto f = shell.is_focused("main");
    const bool now_focused = f && *f;
    std::string line = fmt::format("主窗口前台化（{}）：focused={}，置顶兜底={}", reason,
                                   tf(now_focused), tf(fallback_used));
    if (now_focused)
        logger::info("app", std::move(line));
    else
        logger::warn("app", std::move(line));
    return {};
}

void reveal_if_hidden(const AppHandle& handle, const std::string& reason) {
    auto& shell = handle.shell();
    if (tray::USER_HIDDEN.load() || !shell.has_window("main")) return;
    auto visible = shell.is_visible("main");
    if (visible && *visible) return;
    const std::string diag =
        visible ? std::string("Ok(false)") : fmt::format("Err({})", visible.error());
    logger::warn("app", fmt::format("前端未在期限内显示窗口（{}），改由兜底显示（is_visible={}）",
                                    reason, diag));
    if (auto r = shell.show_window("main"); !r)
        logger::warn("app", fmt::format("兜底显示窗口失败：{}", r.error()));
}

void spawn_reveal_fallback(const AppHandle& handle, std::chrono::milliseconds delay,
                           std::string reason) {
    // The timer only hands on: the check asks the shell, which may wait for the event loop.
    seams()->schedule(delay, [handle, reason = std::move(reason)] {
        runtime::instance().spawn_blocking([handle, reason] { reveal_if_hidden(handle, reason); });
    });
}

}  // namespace app
