#include "app/tray.hpp"
#include "foundation/text.hpp"

#include "app/seams.hpp"

#include "context/args.hpp"
#include "foundation/config_records.hpp"
#include "foundation/logger.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace tray {

std::atomic<bool> USER_HIDDEN{false};

namespace {

const char* style_label(const std::string& style) {
    if (style == "white") return "白色";
    if (style == "black") return "黑色";
    return "彩色";
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

std::uint32_t target_icon_size(std::optional<double> scale_factor) {
    double target = 16;
    if (scale_factor && std::isfinite(*scale_factor)) target = std::round(*scale_factor * 16.0);
    if (target < 16) target = 16;
    if (target > 64) target = 64;
    return static_cast<std::uint32_t>(target);
}

std::uint32_t pick_icon_size(std::uint32_t target) {
    std::uint32_t best = kIconSizes.front();
    std::uint32_t best_gap = ~0u;
    for (std::uint32_t side : kIconSizes) {
        std::uint32_t gap = side > target ? side - target : target - side;
        if (gap < best_gap) {  // strict: the first (smaller) one keeps a tie
            best = side;
            best_gap = gap;
        }
    }
    return best;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> decode_png_header(
    const std::vector<std::uint8_t>& png) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.empty()) return std::unexpected(std::string("没有内嵌的图像数据"));
    if (png.size() < 33 || !std::equal(std::begin(sig), std::end(sig), png.begin()))
        return std::unexpected(std::string("不是 PNG 图像"));
    if (be32(png, 8) != 13 || std::string(png.begin() + 12, png.begin() + 16) != "IHDR")
        return std::unexpected(std::string("PNG 缺少 IHDR 头"));
    std::uint32_t w = be32(png, 16), h = be32(png, 20);
    if (w == 0 || h == 0) return std::unexpected(std::string("PNG 尺寸为零"));
    return std::pair{w, h};
}

app::CommandResult get_tray_status(const app::AppHandle& handle) {
    auto t = handle.tray();
    return nlohmann::ordered_json(t && t->installed.load());
}

app::CommandResult set_tray_icon_style(const app::AppHandle& handle, const std::string& style) {
    std::string mapped;
    if (style == "white" || style == "black" || style == "color") {
        mapped = style;
    } else {
        logger::warn("tray",
                     fmt::format("未知托盘图标样式 {}，按彩色处理", text::debug_quote(style)));
        mapped = "color";
    }

    auto t = handle.tray();
    std::optional<app::TrayIcon> icon = t ? t->copy_icon() : std::nullopt;
    if (!icon) return std::unexpected("托盘不可用");

    auto monitor = handle.shell().primary_monitor();
    const std::uint32_t target =
        target_icon_size(monitor ? std::optional(monitor->scale_factor) : std::nullopt);
    const std::uint32_t side = pick_icon_size(target);

    std::vector<std::uint8_t> png;
    {
        const auto& source = app::seams()->tray_icons;
        if (source) png = source(mapped, side);
    }
    if (auto decoded = decode_png_header(png); !decoded)
        return std::unexpected(
            fmt::format("解码{}托盘图标失败：{}", style_label(mapped), decoded.error()));

    logger::info("tray", fmt::format("托盘图标取 {}px 原生层（目标 {}px）", side, target));
    if (auto r = handle.shell().set_tray_icon_png(icon->id, png); !r)
        return std::unexpected(fmt::format("切换托盘图标失败：{}", r.error()));
    logger::info("tray", fmt::format("托盘图标样式切换为 {}", mapped));
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult set_tray_menu_labels(const app::AppHandle& handle, const std::string& show,
                                        const std::string& quit) {
    const std::string s = text::trimmed(show), q = text::trimmed(quit);
    if (s.empty() || q.empty()) return std::unexpected("托盘菜单文案不能为空");
    auto t = handle.tray();
    std::optional<app::TrayIcon> icon = t ? t->copy_icon() : std::nullopt;
    if (!icon) return nlohmann::ordered_json(nullptr);
    std::vector<app::TrayMenuItem> items{{"show", s, true}, {"quit", q, true}};
    if (auto r = handle.shell().set_tray_menu(icon->id, items); !r)
        return std::unexpected(fmt::format("更新托盘菜单失败：{}", r.error()));
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult set_tray_hidden(bool hidden) {
    USER_HIDDEN.exchange(hidden);
    logger::info("app", hidden ? "主窗口已收进托盘" : "主窗口隐藏状态已清除");
    return nlohmann::ordered_json(nullptr);
}

}  // namespace tray
