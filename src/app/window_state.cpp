#include "app/window_state.hpp"

#include "app/seams.hpp"

#include "app/timing.hpp"
#include "foundation/logger.hpp"
#include "runtime/executor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace window_state {

std::atomic<std::uint64_t> TRACK_SEQ{0};

bool overlaps_any(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                  const std::vector<Rect>& monitors) {
    const std::int64_t l = x, t = y, r = l + std::int64_t{width}, b = t + std::int64_t{height};
    return std::any_of(monitors.begin(), monitors.end(), [&](const Rect& m) {
        const std::int64_t ml = m.x, mt = m.y, mr = ml + std::int64_t{m.width},
                           mb = mt + std::int64_t{m.height};
        return l < mr && r > ml && t < mb && b > mt;
    });
}

void schedule_track(const app::AppHandle& handle, const std::string& label) {
    const std::uint64_t seq = TRACK_SEQ.fetch_add(1) + 1;
    const auto delay = app::timing().geometry_debounce;
    // The timer thread only hands on; the record itself asks the shell, which may wait for the
    // event loop, so it runs on the blocking pool.
    app::seams()->schedule(delay, [handle, label, seq] {
        if (TRACK_SEQ.load() != seq) return;
        runtime::instance().spawn_blocking([handle, label, seq] {
            if (TRACK_SEQ.load() == seq) track(handle, label);
        });
    });
}

void track(const app::AppHandle& handle, const std::string& label) {
    auto& shell = handle.shell();
    auto yes = [](const std::expected<bool, std::string>& r) { return r && *r; };
    if (yes(shell.is_maximized(label)) || yes(shell.is_minimized(label)) ||
        yes(shell.is_fullscreen(label)))
        return;
    auto size = shell.inner_size(label);
    auto pos = shell.outer_position(label);
    if (!size || !pos) return;
    auto state = handle.state();
    if (!state) return;
    config::WindowGeometry g{size->width, size->height, pos->x, pos->y};
    auto cfg = state->config.lock();
    if (cfg->window && *cfg->window == g) return;
    cfg->window = g;
}

void restore(const app::AppHandle& handle, const std::optional<config::WindowGeometry>& saved) {
    auto& shell = handle.shell();
    if (!shell.has_window("main") || !saved) return;

    std::vector<Rect> rects;
    for (const auto& m : shell.monitors())
        rects.push_back({m.position.x, m.position.y, m.size.width, m.size.height});

    const app::PhysicalSize size{std::max(saved->width, kMinRestoreWidth),
                                 std::max(saved->height, kMinRestoreHeight)};
    const bool visible =
        !rects.empty() && overlaps_any(saved->x, saved->y, saved->width, saved->height, rects);

    if (auto r = shell.set_inner_size_physical("main", size); !r)
        logger::warn("window", fmt::format("恢复窗口尺寸失败：{}", r.error()));
    if (visible) {
        if (auto r = shell.set_outer_position("main", {saved->x, saved->y}); !r)
            logger::warn("window", fmt::format("恢复窗口位置失败：{}", r.error()));
    } else if (auto r = shell.center_window("main"); !r) {
        logger::warn("window",
                     fmt::format("保存的位置不在任何显示器内，居中窗口失败：{}", r.error()));
    }
}

}  // namespace window_state
