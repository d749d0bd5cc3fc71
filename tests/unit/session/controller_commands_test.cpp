// The controller commands that read or change the controller state, the paint report and the
// self-session question of a controller page, and the session target of the device actions.
#include "controller_fixture.hpp"
#include "session/controller/commands.hpp"
#include "session/controller/reconcile.hpp"
#include "session/controller/target.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace controller_tests {
namespace {

using namespace std::chrono_literals;
using ui_message::UserError;

const std::string kLabelA1 = controller::controller_label(11, 300);
const std::string kLabelA2 = controller::controller_label(12, 400);

app::CommandError error_of(std::string_view code) {
    return app::CommandError(UserError::make(code));
}

class Commands : public ControllerTest {
  protected:
    std::string reply_text(const app::CommandResult& r) {
        return r ? r->dump() : "error " + r.error().dump();
    }
    std::string self_session(const std::string& label) {
        return reply_text(controller::cmd_self_session(handle, label));
    }
    std::optional<bool> override_of(const std::string& device_id) {
        const auto c = controller_state();
        auto it = c.device_overrides.find(device_id);
        if (it == c.device_overrides.end()) return std::nullopt;
        return it->second;
    }
};

TEST_F(Commands, GetStateRepliesTheStateAndReconcilesNothing) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("v#1", "v", "SER-V", 31, 250, true);
    state->controller.lock()->locked = true;
    const auto r = controller::cmd_get_state(handle);
    EXPECT_EQ(reply_text(r),
              R"({"locked":true,"devices":[)"
              R"({"deviceId":"a","available":true,"enabled":false},)"
              R"({"deviceId":"v","available":false,"enabled":false,"reason":"virtual"}]})");
    EXPECT_TRUE(shell->events().empty());
    EXPECT_TRUE(controller_labels().empty());
}

TEST_F(Commands, ToggleTurnsOnThenOff) {
    add_session("a#1", "a", "SER-A", 11, 300);
    auto r = controller::cmd_toggle_device(handle, "a");
    EXPECT_EQ(reply_text(r),
              R"({"locked":false,"devices":[{"deviceId":"a","available":true,"enabled":true}]})");
    EXPECT_EQ(override_of("a"), true);
    ASSERT_TRUE(shell->has_window(kLabelA1));
    EXPECT_FALSE(visible(kLabelA1)) << "shown once its page paints";
    // The reply is the state the reconcile just sent.
    EXPECT_EQ(reply_text(r), last_state());

    r = controller::cmd_toggle_device(handle, "a");
    EXPECT_EQ(reply_text(r),
              R"({"locked":false,"devices":[{"deviceId":"a","available":true,"enabled":false}]})");
    EXPECT_EQ(override_of("a"), false);
    EXPECT_FALSE(shell->has_window(kLabelA1)) << "turned off means closed, not hidden";
    EXPECT_TRUE(controller_state().windows.empty());
}

struct ToggleCase {
    const char* name;
    bool make_windows;               // a reconcile with autoShow on made both windows first
    std::vector<bool> window_flags;  // then their entries' `enabled`, a#1 and a#2
    std::optional<bool> override;
    bool auto_show;  // at the toggle
    bool expected_override;
    std::size_t expected_windows;
};

// The current choice is the override, else whether any of the device's windows is enabled, else
// autoShow; the toggle sets the opposite.
const std::vector<ToggleCase> kToggleCases = {
    {"no window, autoShow off", false, {}, std::nullopt, false, true, 2},
    {"no window yet, autoShow on", false, {}, std::nullopt, true, false, 0},
    {"windows, one of them enabled", true, {false, true}, std::nullopt, false, false, 0},
    {"windows, none enabled", true, {false, false}, std::nullopt, true, true, 2},
    {"an override off beats enabled windows", true, {true, true}, false, true, true, 2},
    {"an override on beats autoShow off", false, {}, true, false, false, 0},
};

TEST_F(Commands, ToggleSetsTheOppositeOfTheCurrentChoice) {
    for (const auto& c : kToggleCases) {
        SCOPED_TRACE(c.name);
        SetUp();  // a fresh application for each case
        add_session("a#1", "a", "SER-A", 11, 300);
        add_session("a#2", "a", "SER-A", 12, 400);
        if (c.make_windows) {
            set_auto_show(true);
            controller::reconcile(handle);
            ASSERT_EQ(controller_labels().size(), 2u);
            state->controller.with([&](controller::ControllerState& s) {
                s.windows.at("a#1").enabled = c.window_flags[0];
                s.windows.at("a#2").enabled = c.window_flags[1];
            });
        }
        if (c.override) state->controller.lock()->device_overrides["a"] = *c.override;
        set_auto_show(c.auto_show);

        const auto r = controller::cmd_toggle_device(handle, "a");
        ASSERT_TRUE(r) << r.error().dump();
        EXPECT_EQ(override_of("a"), c.expected_override);
        EXPECT_EQ(controller_labels().size(), c.expected_windows);
        EXPECT_EQ((*r)["devices"][0]["enabled"], c.expected_override);
    }
}

TEST_F(Commands, ToggleRefusesDevicesWithoutANormalRunningSession) {
    add_session("v#1", "v", "SER-V", 31, 250, true);
    add_session("w#1", "w", "SER-W", 51, 240, true);
    add_session("w#2", "w", "SER-W", 52, 230);
    end_session("w#2");
    add_session("e#1", "e", "SER-E", 41, 50);
    end_session("e#1");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"v", "controller.virtualUnsupported"},
        {"w", "controller.virtualUnsupported"},  // its normal session ended
        {"e", "controller.sessionNotFound"},
        {"ghost", "controller.sessionNotFound"},
        {"", "controller.sessionNotFound"},
    };
    for (const auto& [device, code] : cases) {
        const auto r = controller::cmd_toggle_device(handle, device);
        ASSERT_FALSE(r) << device;
        EXPECT_EQ(r.error(), error_of(code)) << device;
    }
    EXPECT_TRUE(controller_state().device_overrides.empty());
    EXPECT_TRUE(shell->events().empty()) << "no reconcile ran";
}

TEST_F(Commands, AToggleIsForgottenOnceTheDeviceHasNoRunningSession) {
    add_session("a#1", "a", "SER-A", 11, 300);
    ASSERT_TRUE(controller::cmd_toggle_device(handle, "a"));
    ASSERT_TRUE(shell->has_window(kLabelA1));
    end_session("a#1");
    controller::reconcile(handle);
    EXPECT_EQ(override_of("a"), std::nullopt);
    // A new connection follows autoShow (off) again.
    add_session("a#2", "a", "SER-A", 12, 400);
    controller::reconcile(handle);
    EXPECT_TRUE(controller_labels().empty());
}

TEST_F(Commands, LockingHidesEveryWindowAndKeepsItsEntry) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    ASSERT_TRUE(controller::cmd_painted(handle, kLabelA1));
    ASSERT_TRUE(visible(kLabelA1));

    auto r = controller::cmd_set_locked(handle, true);
    EXPECT_EQ(reply_text(r),
              R"({"locked":true,"devices":[{"deviceId":"a","available":true,"enabled":true}]})");
    EXPECT_FALSE(visible(kLabelA1));
    EXPECT_TRUE(controller_state().windows.contains("a#1"));
    EXPECT_EQ(self_session(kLabelA1), R"({"sessionId":"a#1","visible":false,"freeDrag":true})");

    // The same value again still reconciles and replies.
    const auto before = shell->events_named("controller-state").size();
    r = controller::cmd_set_locked(handle, true);
    EXPECT_EQ(shell->events_named("controller-state").size(), before + 1);
    EXPECT_EQ(reply_text(r), last_state());

    r = controller::cmd_set_locked(handle, false);
    EXPECT_EQ((*r)["locked"], false);
    EXPECT_TRUE(visible(kLabelA1)) << "painted and enabled: shown again";
    EXPECT_EQ(self_session(kLabelA1), R"({"sessionId":"a#1","visible":true,"freeDrag":true})");
}

TEST_F(Commands, AControllerTurnedOffWhileLockedKeepsItsHiddenWindowUntilUnlocked) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    ASSERT_TRUE(controller::cmd_set_locked(handle, true));

    const auto r = controller::cmd_toggle_device(handle, "a");
    EXPECT_EQ(reply_text(r),
              R"({"locked":true,"devices":[{"deviceId":"a","available":true,"enabled":false}]})");
    EXPECT_TRUE(shell->has_window(kLabelA1));
    EXPECT_FALSE(visible(kLabelA1));
    EXPECT_FALSE(controller_state().windows.at("a#1").enabled);
    EXPECT_EQ(self_session(kLabelA1), R"({"sessionId":"a#1","visible":false,"freeDrag":true})");

    ASSERT_TRUE(controller::cmd_set_locked(handle, false));
    EXPECT_FALSE(shell->has_window(kLabelA1));
    EXPECT_EQ(self_session(kLabelA1), "null");
}

TEST_F(Commands, UnlockingCreatesTheWindowsThatWereHeldBack) {
    set_auto_show(true);
    ASSERT_TRUE(controller::cmd_set_locked(handle, true));
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    EXPECT_FALSE(shell->has_window(kLabelA1));
    ASSERT_TRUE(controller::cmd_set_locked(handle, false));
    EXPECT_TRUE(shell->has_window(kLabelA1));
}

TEST_F(Commands, APaintWhileLockedShowsOnlyAfterUnlocking) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    ASSERT_TRUE(controller::cmd_set_locked(handle, true));
    const auto r = controller::cmd_painted(handle, kLabelA1);
    EXPECT_EQ(reply_text(r), "null");
    EXPECT_TRUE(controller_state().windows.at("a#1").painted);
    EXPECT_FALSE(visible(kLabelA1));
    ASSERT_TRUE(controller::cmd_set_locked(handle, false));
    EXPECT_TRUE(visible(kLabelA1));
}

TEST_F(Commands, APaintOfAnUnknownPageOnlyRecordsItsLabel) {
    const auto r = controller::cmd_painted(handle, "controller-1-2");
    EXPECT_EQ(reply_text(r), "null");
    const auto c = controller_state();
    EXPECT_TRUE(c.painted_labels.contains("controller-1-2"));
    EXPECT_TRUE(c.windows.empty());
    EXPECT_EQ(shell->events_named("controller-state").size(), 1u) << "it reconciled";
}

TEST_F(Commands, SelfSession) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("a#2", "a", "SER-A", 12, 400);
    controller::reconcile(handle);
    EXPECT_EQ(self_session(kLabelA1), R"({"sessionId":"a#1","visible":true,"freeDrag":true})");
    EXPECT_EQ(self_session(kLabelA2), R"({"sessionId":"a#2","visible":true,"freeDrag":true})");
    EXPECT_EQ(self_session("main"), "null");
    EXPECT_EQ(self_session("controller-99-99"), "null");
    EXPECT_EQ(self_session(""), "null");

    end_session("a#1");
    controller::reconcile(handle);
    EXPECT_EQ(self_session(kLabelA1), "null") << "its entry went with its session";
}

TEST_F(Commands, SelfSessionTakesNoGate) {
    set_auto_show(true);
    add_session("a#1", "a", "SER-A", 11, 300);
    controller::reconcile(handle);
    // A reconcile holding the gate does not hold up the commands of the event-loop thread.
    std::unique_lock gate(controller::RECONCILE_GATE);
    auto answered = std::async(std::launch::async, [&] {
        return self_session(kLabelA1) + reply_text(controller::cmd_get_state(handle));
    });
    const bool in_time = answered.wait_for(10s) == std::future_status::ready;
    gate.unlock();
    EXPECT_TRUE(in_time);
    EXPECT_EQ(answered.get(),
              R"({"sessionId":"a#1","visible":true,"freeDrag":true})"
              R"({"locked":false,"devices":[{"deviceId":"a","available":true,"enabled":true}]})");
}

class Target : public ControllerTest {};

TEST_F(Target, ErrorsAndTheTargetOfARunningSession) {
    const auto folder = temp.path() / "scrcpy";
    state->config.lock()->scrcpyDir = folder.string();
    add_session("a#1", "a", "SER-A", 11, 300);
    add_session("e#1", "e", "SER-E", 41, 50);
    end_session("e#1");
    add_session("v#1", "v", "SER-V", 31, 250, true);
    add_session("ve#1", "v", "SER-V", 32, 240, true);
    end_session("ve#1");

    const std::vector<std::pair<std::string, std::string>> errors = {
        {"ghost", "controller.sessionNotFound"},  {"", "controller.sessionNotFound"},
        {"e#1", "controller.sessionNotRunning"},  {"v#1", "controller.virtualUnsupported"},
        {"ve#1", "controller.sessionNotRunning"},
    };
    for (const auto& [id, code] : errors) {
        const auto t = controller::session_target(handle, id);
        ASSERT_FALSE(t) << id;
        EXPECT_EQ(t.error(), UserError::make(code)) << id;
    }
    const auto t = controller::session_target(handle, "a#1");
    ASSERT_TRUE(t) << t.error().code;
    EXPECT_EQ(t->connection_id, "SER-A");
    EXPECT_EQ(t->scrcpy_dir, folder);
}

TEST_F(Target, AFolderThatCannotBeResolvedIsAnActionFailure) {
    shell->set_data_dir(std::nullopt);  // no data root, and no folder of the user's
    add_session("a#1", "a", "SER-A", 11, 300);
    const auto t = controller::session_target(handle, "a#1");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(),
              UserError::make("controller.actionFailed").with_detail("no per-user data directory"));
}

}  // namespace
}  // namespace controller_tests
