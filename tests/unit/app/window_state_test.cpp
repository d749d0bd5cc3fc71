#include "app/window_state.hpp"
#include "app/lifecycle.hpp"
#include "app/timing.hpp"
#include "app_test_env.hpp"

#include <gtest/gtest.h>

#include <thread>

using app_tests::Fixture;
using Lines = std::vector<std::string>;

namespace {

app::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    app::Monitor m;
    m.position = {x, y};
    m.size = {w, h};
    m.work_position = m.position;
    m.work_size = m.size;
    return m;
}

std::optional<config::WindowGeometry> saved_window(const Fixture& f) {
    return f.handle.state()->config.with([](config::AppConfig& c) { return c.window; });
}

}  // namespace

TEST(GeometryRestore, Cases) {
    struct Case {
        const char* name;
        std::vector<app::Monitor> monitors;
        std::optional<config::WindowGeometry> saved;
        Lines expected_calls;
    };
    const auto one = std::vector{monitor(0, 0, 1920, 1080)};
    const auto two = std::vector{monitor(0, 0, 1920, 1080), monitor(1920, -200, 2560, 1440)};
    const std::vector<Case> cases{
        {"nothing_saved", one, std::nullopt, {}},
        {"too_small_is_raised",
         one,
         config::WindowGeometry{800, 600, 100, 120},
         {"set_inner_size_physical main 1000x720", "set_outer_position main 100,120"}},
        {"large_kept",
         one,
         config::WindowGeometry{1500, 900, 10, 20},
         {"set_inner_size_physical main 1500x900", "set_outer_position main 10,20"}},
        {"off_screen_centres",
         one,
         config::WindowGeometry{1200, 800, 5000, 5000},
         {"set_inner_size_physical main 1200x800", "center_window main"}},
        {"partly_visible_keeps_position",
         one,
         config::WindowGeometry{1200, 800, -1100, -700},
         {"set_inner_size_physical main 1200x800", "set_outer_position main -1100,-700"}},
        {"touching_edge_is_not_visible",
         one,
         config::WindowGeometry{1200, 800, 1920, 0},
         {"set_inner_size_physical main 1200x800", "center_window main"}},
        {"second_monitor",
         two,
         config::WindowGeometry{1200, 800, 3000, -100},
         {"set_inner_size_physical main 1200x800", "set_outer_position main 3000,-100"}},
        {"monitor_gone",
         one,
         config::WindowGeometry{1200, 800, 3000, -100},
         {"set_inner_size_physical main 1200x800", "center_window main"}},
        {"no_monitors",
         {},
         config::WindowGeometry{1200, 800, 10, 10},
         {"set_inner_size_physical main 1200x800", "center_window main"}},
        // Saved (not raised) size decides visibility: 10 px wide at x=-20 ends before the monitor.
        {"raised_size_not_used_for_overlap",
         one,
         config::WindowGeometry{10, 10, -20, 5},
         {"set_inner_size_physical main 1000x720", "center_window main"}},
        {"extreme_values_do_not_overflow",
         one,
         config::WindowGeometry{4294967295u, 4294967295u, 2147483647, 2147483647},
         {"set_inner_size_physical main 4294967295x4294967295", "center_window main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_tests::TempDir dir;
        auto f = app_tests::make_fixture(dir.path());
        f.shell->set_monitors(c.monitors);
        window_state::restore(f.handle, c.saved);
        EXPECT_EQ(f.shell->calls(), c.expected_calls);
    }
}

TEST(GeometryRestore, FailuresOnlyWarn) {
    app_tests::TempDir dir;
    auto f = app_tests::make_fixture(dir.path());
    f.shell->fail_window_ops("main", "broken");
    app_tests::LogMark mark;
    window_state::restore(f.handle, config::WindowGeometry{1200, 800, 10, 10});
    window_state::restore(f.handle, config::WindowGeometry{1200, 800, 9000, 10});
    EXPECT_EQ(mark.since(),
              (Lines{"[WARN] [window] 恢复窗口尺寸失败：broken",
                     "[WARN] [window] 恢复窗口位置失败：broken",
                     "[WARN] [window] 恢复窗口尺寸失败：broken",
                     "[WARN] [window] 保存的位置不在任何显示器内，居中窗口失败：broken"}));
}

TEST(GeometryTrack, RecordsNormalWindowsOnly) {
    struct Case {
        const char* name;
        bool maximized, minimized, fullscreen;
        bool recorded;
    };
    for (const auto& c : std::vector<Case>{{"normal", false, false, false, true},
                                           {"maximized", true, false, false, false},
                                           {"minimized", false, true, false, false},
                                           {"fullscreen", false, false, true, false}}) {
        SCOPED_TRACE(c.name);
        app_tests::TempDir dir;
        auto f = app_tests::make_fixture(dir.path());
        auto* w = f.shell->window("main");
        w->inner = {1300, 850};
        w->position = {40, 50};
        w->maximized = c.maximized;
        w->minimized = c.minimized;
        w->fullscreen = c.fullscreen;
        window_state::track(f.handle, "main");
        auto g = saved_window(f);
        if (c.recorded) {
            ASSERT_TRUE(g.has_value());
            EXPECT_EQ(*g, (config::WindowGeometry{1300, 850, 40, 50}));
        } else {
            EXPECT_FALSE(g.has_value());
        }
    }
}

TEST(GeometryTrack, FailedReadOrNoStateRecordsNothing) {
    app_tests::TempDir dir;
    auto f = app_tests::make_fixture(dir.path());
    f.shell->fail_window_ops("main", "gone");
    window_state::track(f.handle, "main");
    EXPECT_FALSE(saved_window(f).has_value());

    auto bare = app_tests::make_fixture(dir.path(), false);
    window_state::track(bare.handle, "main");  // no AppState: nothing to record into, no crash
}

TEST(GeometryTrack, BurstOfMovesRecordsTheLastGeometryAfterTheDebounce) {
    app_tests::TempDir dir;
    auto f = app_tests::make_fixture(dir.path());
    // The debounce's timer is ours: nothing fires until the test says so.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    app_tests::with_seams([&](app::Seams& s) {
        s.schedule = [&](std::chrono::milliseconds delay, std::function<void()> fn) {
            timers.emplace_back(delay, std::move(fn));
        };
    });
    auto* w = f.shell->window("main");
    for (int i = 0; i < 10; ++i) {
        w->position = {i * 10, i};
        app::on_window_event(f.handle, "main",
                             i % 2 ? app::WindowEventKind::Moved : app::WindowEventKind::Resized);
    }
    ASSERT_EQ(timers.size(), 10u);
    for (const auto& t : timers) EXPECT_EQ(t.first, app::timing().geometry_debounce);
    EXPECT_FALSE(saved_window(f).has_value()) << "recorded before the burst settled";
    // Every timer fires; only the last event's still counts.
    auto fired = std::move(timers);
    app_tests::reset_seams();
    for (auto& t : fired) t.second();
    ASSERT_TRUE(app_tests::eventually([&] { return saved_window(f).has_value(); }));
    EXPECT_EQ(saved_window(f)->x, 90);
    EXPECT_EQ(saved_window(f)->y, 9);
}

TEST(GeometryTrack, OnlyTheMainWindowCountsAndCloseRecordsAtOnce) {
    app_tests::TempDir dir;
    auto f = app_tests::make_fixture(dir.path());
    app::WindowSpec ctl;
    ctl.label = "controller-1-2";
    f.shell->add_window(ctl);
    f.shell->window("controller-1-2")->position = {7, 7};
    const auto seq = window_state::TRACK_SEQ.load();
    app::on_window_event(f.handle, "controller-1-2", app::WindowEventKind::Moved);
    app::on_window_event(f.handle, "controller-1-2", app::WindowEventKind::CloseRequested);
    EXPECT_EQ(window_state::TRACK_SEQ.load(), seq);
    EXPECT_FALSE(saved_window(f).has_value());

    f.shell->window("main")->position = {33, 44};
    app::on_window_event(f.handle, "main", app::WindowEventKind::CloseRequested);
    ASSERT_TRUE(saved_window(f).has_value());
    EXPECT_EQ(saved_window(f)->x, 33);
}
