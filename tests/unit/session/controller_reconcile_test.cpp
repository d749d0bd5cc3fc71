// The controller reconcile over the recording fake shell: which windows it creates, shows, hides,
// resizes and closes for the running sessions, and the two events every reconcile ends with.
#include "controller_fixture.hpp"
#include "session/controller/commands.hpp"
#include "session/controller/reconcile.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace controller_tests {
namespace {

using namespace std::chrono_literals;

const std::string kLabelA = controller::controller_label(11, 300);
const std::string kLabelA2 = controller::controller_label(12, 400);
const std::string kLabelB = controller::controller_label(21, 200);

class Reconcile : public ControllerTest {};

TEST_F(Reconcile, WithoutSessionsBothEventsGoOutInOrder) {
    controller::reconcile(handle);
    const auto events = shell->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "controller-state");
    EXPECT_EQ(events[0].ordered.dump(), R"({"locked":false,"devices":[]})");
    EXPECT_EQ(events[1].event, "controller:update");
    const auto cfg = state->config.copy();
    EXPECT_EQ(events[1].ordered, controller::controller_update(cfg));
    EXPECT_TRUE(controller_labels().empty());
}

TEST_F(Reconcile, AutoShowOffCreatesNoWindow) {
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    EXPECT_TRUE(controller_labels().empty());
    EXPECT_TRUE(controller_state().windows.empty());
    EXPECT_EQ(last_state(),
              R"({"locked":false,"devices":[{"deviceId":"a","available":true,"enabled":false}]})");
}

TEST_F(Reconcile, AutoShowOnCreatesAHiddenWindowAtTheDockAndRegistersIt) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);

    ASSERT_EQ(controller_labels(), std::vector<std::string>{kLabelA});
    auto* w = shell->window(kLabelA);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->spec.page, "controller.html");
    EXPECT_EQ(w->spec.title, "");
    EXPECT_EQ(w->spec.width, 57);
    EXPECT_EQ(w->spec.height, 318);
    EXPECT_FALSE(w->spec.visible);
    EXPECT_FALSE(w->spec.resizable);
    EXPECT_FALSE(w->spec.decorations);
    EXPECT_TRUE(w->spec.always_on_top);
    EXPECT_FALSE(w->spec.focus);
    EXPECT_FALSE(w->visible) << "nothing painted yet";
    EXPECT_EQ(w->position, (app::PhysicalPosition{8, 8}));

    const auto c = controller_state();
    ASSERT_EQ(c.windows.size(), 1u);
    const controller::ControllerWindow want{"a#1", "a", kLabelA, 300, 11, true, false};
    EXPECT_EQ(c.windows.at("a#1"), want);
    EXPECT_EQ(last_state(),
              R"({"locked":false,"devices":[{"deviceId":"a","available":true,"enabled":true}]})");
}

TEST_F(Reconcile, AWindowShowsOnlyAfterItsPagePainted) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    controller::reconcile(handle);
    EXPECT_FALSE(visible(kLabelA));
    EXPECT_TRUE(calls_starting("show_window").empty());

    ASSERT_TRUE(controller::cmd_painted(handle, kLabelA));
    EXPECT_TRUE(visible(kLabelA));
    EXPECT_TRUE(controller_state().windows.at("a#1").painted);
    EXPECT_TRUE(controller_state().painted_labels.contains(kLabelA));
}

TEST_F(Reconcile, TheWindowOfAnEndedSessionIsClosedAndForgotten) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("b#1", "b", "SER-B", 21, 200);
    controller::reconcile(handle);
    ASSERT_TRUE(controller::cmd_painted(handle, kLabelA));
    ASSERT_TRUE(visible(kLabelA));

    end_session("a#1");
    controller::reconcile(handle);
    EXPECT_FALSE(shell->has_window(kLabelA));
    EXPECT_TRUE(shell->has_window(kLabelB)) << "the other device keeps its window";
    const auto c = controller_state();
    EXPECT_FALSE(c.windows.contains("a#1"));
    EXPECT_FALSE(c.painted_labels.contains(kLabelA));
    EXPECT_EQ(last_state(), R"({"locked":false,"devices":[)"
                            R"({"deviceId":"b","available":true,"enabled":true}]})");
}

TEST_F(Reconcile, NoRunningSessionClosesEveryWindow) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("a#2", "a", "SER-A", 12, 400);
    controller::reconcile(handle);
    ASSERT_EQ(controller_labels().size(), 2u);
    end_session("a#1");
    end_session("a#2");
    controller::reconcile(handle);
    EXPECT_TRUE(controller_labels().empty());
    EXPECT_TRUE(controller_state().windows.empty());
    EXPECT_EQ(last_state(), R"({"locked":false,"devices":[]})");
}

TEST_F(Reconcile, AVirtualDisplaySessionGetsNoWindow) {
    set_auto_show(true);
    add_session("v#1", "v", "SER-V", 31, 250, true);
    controller::reconcile(handle);
    EXPECT_TRUE(controller_labels().empty());
    EXPECT_EQ(
        last_state(),
        R"({"locked":false,"devices":[{"deviceId":"v","available":false,"enabled":false,"reason":"virtual"}]})");
}

TEST_F(Reconcile, TwoSessionsOfADeviceGetTwoWindowsAtTheSameSpot) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("a#2", "a", "SER-A", 12, 400);
    controller::reconcile(handle);
    // Newest session first.
    const auto creates = calls_starting("create_window");
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0], "create_window " + kLabelA2 + " controller.html");
    EXPECT_EQ(creates[1], "create_window " + kLabelA + " controller.html");
    ASSERT_NE(shell->window(kLabelA), nullptr);
    ASSERT_NE(shell->window(kLabelA2), nullptr);
    EXPECT_EQ(shell->window(kLabelA)->position, shell->window(kLabelA2)->position);
    EXPECT_EQ(last_state(),
              R"({"locked":false,"devices":[{"deviceId":"a","available":true,"enabled":true}]})");
}

TEST_F(Reconcile, AWindowThatVanishedIsForgottenAndMadeAgainWhenStillWanted) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    ASSERT_TRUE(controller::cmd_painted(handle, kLabelA));
    ASSERT_TRUE(visible(kLabelA));

    ASSERT_TRUE(shell->close_window(kLabelA));  // closed behind the back end's back
    shell->clear_records();
    controller::reconcile(handle);
    EXPECT_EQ(calls_starting("create_window").size(), 1u);
    ASSERT_TRUE(shell->has_window(kLabelA));
    // A new page: it has to paint before it shows.
    EXPECT_FALSE(visible(kLabelA));
    EXPECT_FALSE(controller_state().windows.at("a#1").painted);
    EXPECT_FALSE(controller_state().painted_labels.contains(kLabelA));
}

TEST_F(Reconcile, AWindowThatVanishedStaysGoneWhenOnlyItsOwnFlagWantedIt) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    set_auto_show(false);
    controller::reconcile(handle);
    ASSERT_TRUE(shell->has_window(kLabelA)) << "an existing window's own flag beats autoShow";

    ASSERT_TRUE(shell->close_window(kLabelA));
    controller::reconcile(handle);
    EXPECT_FALSE(shell->has_window(kLabelA));
    EXPECT_TRUE(controller_state().windows.empty());
    EXPECT_EQ(last_state(),
              R"({"locked":false,"devices":[{"deviceId":"a","available":true,"enabled":false}]})");
}

TEST_F(Reconcile, TurningAutoShowOnCreatesOnlyWhereNoOverrideSaysOtherwise) {
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("b#1", "b", "SER-B", 21, 200);
    state->controller.lock()->device_overrides["b"] = false;
    controller::reconcile(handle);
    EXPECT_TRUE(controller_labels().empty());
    set_auto_show(true);
    controller::reconcile(handle);
    EXPECT_EQ(controller_labels(), std::vector<std::string>{kLabelA});
}

TEST_F(Reconcile, OverridesOfDevicesWithoutARunningSessionAreForgotten) {
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("v#1", "v", "SER-V", 31, 250, true);
    add_session("e#1", "e", "SER-E", 41, 50);
    end_session("e#1");
    state->controller.with([](controller::ControllerState& c) {
        c.device_overrides = {{"a", true}, {"v", false}, {"e", true}, {"ghost", true}};
    });
    controller::reconcile(handle);
    // A virtual-display session keeps its device's choice.
    const std::map<std::string, bool> want{{"a", true}, {"v", false}};
    EXPECT_EQ(controller_state().device_overrides, want);
}

TEST_F(Reconcile, AFailedCreationIsLoggedAndTriedAgainNextTime) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    // A window that is not the back end's own holds the label, so the creation fails.
    app::WindowSpec stray;
    stray.label = kLabelA;
    shell->add_window(stray, false);
    tests::LogMark mark;
    controller::reconcile(handle);
    EXPECT_TRUE(controller_state().windows.empty());
    const tests::LogLine want{
        "WARN", "controller",
        "创建控制器窗口失败（a#1）：a window labelled " + kLabelA + " already exists"};
    const auto lines = mark.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end());
    EXPECT_EQ(shell->events_named("controller-state").size(), 1u) << "the reconcile went on";

    ASSERT_TRUE(shell->close_window(kLabelA));
    controller::reconcile(handle);
    EXPECT_TRUE(shell->has_window(kLabelA));
    EXPECT_TRUE(controller_state().windows.contains("a#1"));
}

TEST_F(Reconcile, AConfigurationChangeResizesEveryWindowWhereItStands) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("b#1", "b", "SER-B", 21, 200);
    controller::reconcile(handle);
    const auto pos_a = shell->window(kLabelA)->position;
    const auto pos_b = shell->window(kLabelB)->position;

    state->config.with([](config::AppConfig& c) {
        c.ui.uiScale = "150";
        c.ui.theme = "dark";
        c.controller.dock = "bottom";
    });
    shell->clear_records();
    controller::reconcile(handle);
    const auto resizes = calls_starting("set_inner_size_logical");
    for (const auto& label : {kLabelA, kLabelB})
        EXPECT_NE(std::find(resizes.begin(), resizes.end(),
                            "set_inner_size_logical " + label + " 477x85.5"),
                  resizes.end())
            << label;
    EXPECT_TRUE(calls_starting("set_outer_position").empty()) << "never moved again";
    EXPECT_EQ(shell->window(kLabelA)->position, pos_a);
    EXPECT_EQ(shell->window(kLabelB)->position, pos_b);
    const auto updates = shell->events_named("controller:update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].ordered, controller::controller_update(state->config.copy()));
    EXPECT_EQ(updates[0].ordered["theme"], "dark");
    EXPECT_EQ(updates[0].ordered["uiScale"], "150");
}

TEST_F(Reconcile, FewerButtonsShrinkTheWindows) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    state->config.lock()->controller.enabled = {"home", "back"};
    shell->clear_records();
    controller::reconcile(handle);
    EXPECT_EQ(calls_starting("set_inner_size_logical"),
              std::vector<std::string>{"set_inner_size_logical " + kLabelA + " 57x84"});
}

TEST_F(Reconcile, NewWindowsTakeTheCurrentDockAndScale) {
    state->config.with([](config::AppConfig& c) {
        c.controller.autoShow = true;
        c.controller.dock = "right";
        c.ui.uiScale = "130";
    });
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    auto* w = shell->window(kLabelA);
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->spec.width, 74.1, 1e-9);
    EXPECT_NEAR(w->spec.height, 413.4, 1e-9);
    // Outer size 74 x 413 on the fake's 1920-wide work area, margin 8.
    EXPECT_EQ(w->position, (app::PhysicalPosition{1920 - 74 - 8, 8}));
}

TEST_F(Reconcile, LockHidesAndCreatesNothingUnlockShowsAndCreates) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    ASSERT_TRUE(controller::cmd_painted(handle, kLabelA));
    ASSERT_TRUE(visible(kLabelA));

    state->controller.lock()->locked = true;
    add_session("b#1", "b", "SER-B", 21, 200);
    controller::reconcile(handle);
    EXPECT_FALSE(visible(kLabelA));
    EXPECT_TRUE(controller_state().windows.contains("a#1")) << "hidden, not closed";
    EXPECT_FALSE(shell->has_window(kLabelB)) << "nothing is created while locked";
    EXPECT_EQ(last_state(), R"({"locked":true,"devices":[)"
                            R"({"deviceId":"a","available":true,"enabled":true},)"
                            R"({"deviceId":"b","available":true,"enabled":false}]})");

    state->controller.lock()->locked = false;
    controller::reconcile(handle);
    EXPECT_TRUE(visible(kLabelA));
    EXPECT_TRUE(shell->has_window(kLabelB));
    EXPECT_FALSE(visible(kLabelB)) << "its page has yet to paint";
}

TEST_F(Reconcile, FailingWindowOperationsDoNotStopTheOthers) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("b#1", "b", "SER-B", 21, 200);
    controller::reconcile(handle);
    state->controller.with([&](controller::ControllerState& c) {
        c.painted_labels = {kLabelA, kLabelB};
        for (auto& [_, w] : c.windows) w.painted = true;
    });
    shell->fail_window_ops(kLabelA, "the window manager said no");
    controller::reconcile(handle);
    EXPECT_TRUE(visible(kLabelB));
    EXPECT_EQ(shell->events_named("controller-state").size(), 2u);
    EXPECT_EQ(shell->events_named("controller:update").size(), 2u);
}

TEST_F(Reconcile, ARequestedReconcileRunsOnThePool) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::request_reconcile(handle);
    ASSERT_TRUE(shell->wait_for_event("controller:update", 1, 10s));
    EXPECT_TRUE(shell->has_window(kLabelA));
}

TEST_F(Reconcile, EveryRequestRunsItsOwnReconcile) {
    for (int i = 0; i < 3; ++i) controller::request_reconcile(handle);
    ASSERT_TRUE(shell->wait_for_event("controller:update", 3, 10s));
    EXPECT_EQ(shell->events_named("controller-state").size(), 3u);
}

// A shell whose next window creation throws, as a broken shell might.
class ThrowingShell : public tests::FakeShell {
  public:
    using FakeShell::FakeShell;
    app::Result create_window(const app::WindowSpec& spec) override {
        if (throw_next.exchange(false)) throw std::runtime_error("boom");
        return FakeShell::create_window(spec);
    }
    std::atomic<bool> throw_next{true};
};

TEST(ReconcileGate, AReconcileThatThrewDoesNotBlockTheNext) {
    tests::TempDir temp("controller");
    auto shell = std::make_shared<ThrowingShell>(temp.path());
    app::AppHandle handle(shell);
    auto cfg = config::AppConfig::fresh();
    cfg.controller.autoShow = true;
    auto state = std::make_shared<app::AppState>(cfg);
    handle.register_state(state);
    session::SessionRecord r;
    r.id = "a#1";
    r.device_id = "a";
    r.connection_id = "SER-A";
    r.pid = 11;
    r.started_at = 300;
    session::insert_record(*state, r);

    EXPECT_THROW(controller::reconcile(handle), std::runtime_error);
    // An earlier test's requested reconcile may hold it for a moment; a stuck gate never frees.
    ASSERT_TRUE(tests::eventually([] {
        if (!controller::RECONCILE_GATE.try_lock()) return false;
        controller::RECONCILE_GATE.unlock();
        return true;
    })) << "the gate was left locked";
    shell->throw_next = true;
    // A requested reconcile that throws logs and lets the next one run.
    controller::request_reconcile(handle);
    controller::request_reconcile(handle);
    ASSERT_TRUE(shell->wait_for_event("controller:update", 1, 10s));
    EXPECT_TRUE(shell->has_window(kLabelA));
}

// A shell whose page reports its paint while the reconcile that creates its window is still
// placing it: the report runs on another thread, takes the controller state, and then waits for
// the reconcile gate. Records how many "controller-state" events had gone out when a window was
// shown.
class EagerPageShell : public tests::FakeShell {
  public:
    using FakeShell::FakeShell;
    app::Result create_window(const app::WindowSpec& spec) override {
        auto r = FakeShell::create_window(spec);
        if (r && on_create) {
            auto fn = std::move(on_create);
            on_create = nullptr;
            fn(spec.label);
        }
        return r;
    }
    app::Result show_window(const std::string& label) override {
        states_at_show.push_back(events_named("controller-state").size());
        return FakeShell::show_window(label);
    }
    std::function<void(const std::string&)> on_create;
    std::vector<std::size_t> states_at_show;  // only the reconciling threads touch it, in turn
};

TEST(PaintRace, APaintBeforeTheEntryIsRegisteredShowsTheWindow) {
    tests::TempDir temp("controller");
    auto shell = std::make_shared<EagerPageShell>(temp.path());
    app::AppHandle handle(shell);
    auto cfg = config::AppConfig::fresh();
    cfg.controller.autoShow = true;
    auto state = std::make_shared<app::AppState>(cfg);
    handle.register_state(state);
    session::SessionRecord r;
    r.id = "a#1";
    r.device_id = "a";
    r.connection_id = "SER-A";
    r.pid = 11;
    r.started_at = 300;
    session::insert_record(*state, r);

    std::thread page;
    shell->on_create = [&](const std::string& label) {
        page = std::thread([handle, label] { (void)controller::cmd_painted(handle, label); });
        // The report has recorded its label once it waits for the gate.
        EXPECT_TRUE(tests::eventually(
            [&] {
                return state->controller.with([&](controller::ControllerState& c) {
                    return c.painted_labels.contains(label);
                });
            },
            10s));
    };
    controller::reconcile(handle);
    // The creating reconcile registered the entry as painted and showed the window itself,
    // before it sent its state.
    EXPECT_TRUE(state->controller.copy().windows.at("a#1").painted);
    auto v = shell->is_visible(kLabelA);
    EXPECT_TRUE(v && *v);
    ASSERT_TRUE(page.joinable());
    page.join();
    ASSERT_FALSE(shell->states_at_show.empty());
    EXPECT_EQ(shell->states_at_show.front(), 0u);
    EXPECT_EQ(shell->events_named("controller-state").size(), 2u) << "the report's own reconcile";
}

TEST_F(Reconcile, APaintReportedBeforeTheSessionStartedIsRemembered) {
    // The label is known before any reconcile planned its window.
    ASSERT_TRUE(controller::cmd_painted(handle, kLabelA));
    EXPECT_TRUE(controller_state().painted_labels.contains(kLabelA));
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    EXPECT_TRUE(visible(kLabelA));
    EXPECT_TRUE(controller_state().windows.at("a#1").painted);
}

}  // namespace
}  // namespace controller_tests
