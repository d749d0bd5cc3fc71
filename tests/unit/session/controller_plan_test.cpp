// The decisions of the controller reconcile without any window: the plan, the runtime state, the
// session views it works from and the appearance it sends.
#include "controller_fixture.hpp"
#include "session/controller/reconcile.hpp"
#include "session/controller/windows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace controller_tests {
namespace {

using controller::ControllerPlan;
using controller::ControllerWindow;
using controller::SessionView;
using Ids = std::vector<std::string>;
using Flags = std::map<std::string, bool>;

// Newest first, as the session list gives them. Device "a" has two running sessions.
const SessionView kA1{"a#1", "a", "SER-A", 11, 300, false, true};
const SessionView kV1{"v#1", "v", "SER-V", 31, 250, true, true};  // virtual display
const SessionView kB1{"b#1", "b", "SER-B", 21, 200, false, true};
const SessionView kA2{"a#2", "a", "SER-A", 12, 100, false, true};
const SessionView kE1{"e#1", "e", "SER-E", 41, 50, false, false};  // ended
const std::vector<SessionView> kAll{kA1, kV1, kB1, kA2, kE1};

// "id=1" for an enabled desired controller, "id=0" for a disabled one.
Ids desired_of(const ControllerPlan& p) {
    Ids out;
    for (const auto& d : p.desired) out.push_back(d.session_id + (d.enabled ? "=1" : "=0"));
    return out;
}

Ids create_of(const ControllerPlan& p) {
    Ids out;
    for (const auto& d : p.create) out.push_back(d.session_id);
    return out;
}

struct PlanCase {
    const char* name;
    std::vector<SessionView> sessions;
    Flags windows;    // session id -> the window's own `enabled`
    Flags overrides;  // device id -> choice
    bool locked;
    bool auto_show;
    Ids desired;
    Ids close;
    Ids create;
    Ids hide;
};

// Closes of windows nobody wants come first (by session id), then those of desired controllers
// that are off, in session order.
const std::vector<PlanCase> kPlanCases = {
    {"autoShow off: every controller is desired but off, nothing is created",
     kAll,
     {},
     {},
     false,
     false,
     {"a#1=0", "b#1=0", "a#2=0"},
     {},
     {},
     {}},
    {"autoShow on: a window for each running non-virtual session, newest first",
     kAll,
     {},
     {},
     false,
     true,
     {"a#1=1", "b#1=1", "a#2=1"},
     {},
     {"a#1", "b#1", "a#2"},
     {}},
    {"an override on beats autoShow off, for both sessions of the device",
     kAll,
     {},
     {{"a", true}},
     false,
     false,
     {"a#1=1", "b#1=0", "a#2=1"},
     {},
     {"a#1", "a#2"},
     {}},
    {"an override off beats autoShow on",
     kAll,
     {},
     {{"a", false}},
     false,
     true,
     {"a#1=0", "b#1=1", "a#2=0"},
     {},
     {"b#1"},
     {}},
    {"an override off closes the device's windows although they are enabled",
     kAll,
     {{"a#1", true}, {"a#2", true}, {"b#1", true}},
     {{"a", false}},
     false,
     true,
     {"a#1=0", "b#1=1", "a#2=0"},
     {"a#1", "a#2"},
     {},
     {}},
    {"an override on keeps a window whose own flag is off",
     kAll,
     {{"a#1", false}},
     {{"a", true}},
     false,
     false,
     {"a#1=1", "b#1=0", "a#2=1"},
     {},
     {"a#2"},
     {}},
    {"a window's own flag beats autoShow off: it stays",
     kAll,
     {{"b#1", true}},
     {},
     false,
     false,
     {"a#1=0", "b#1=1", "a#2=0"},
     {},
     {},
     {}},
    {"a window's own flag beats autoShow on: an off window closes",
     kAll,
     {{"b#1", false}},
     {},
     false,
     true,
     {"a#1=1", "b#1=0", "a#2=1"},
     {"b#1"},
     {"a#1", "a#2"},
     {}},
    {"locked: existing windows hide, none is created",
     kAll,
     {{"a#1", true}},
     {},
     true,
     true,
     {"a#1=1", "b#1=1", "a#2=1"},
     {},
     {},
     {"a#1"}},
    {"locked: a window turned off hides instead of closing",
     kAll,
     {{"a#1", true}, {"b#1", false}},
     {{"a", false}},
     true,
     false,
     {"a#1=0", "b#1=0", "a#2=0"},
     {},
     {},
     {"a#1", "b#1"}},
    {"locked: windows nobody wants still close",
     kAll,
     {{"e#1", true}, {"a#1", true}},
     {},
     true,
     true,
     {"a#1=1", "b#1=1", "a#2=1"},
     {"e#1"},
     {},
     {"a#1"}},
    {"windows of ended, virtual-display and unknown sessions close",
     kAll,
     {{"e#1", true}, {"v#1", true}, {"gone", false}, {"b#1", true}},
     {},
     false,
     false,
     {"a#1=0", "b#1=1", "a#2=0"},
     {"e#1", "gone", "v#1"},
     {},
     {}},
    {"unwanted windows close before off ones",
     kAll,
     {{"a#1", false}, {"zzz", true}, {"a#2", false}},
     {},
     false,
     true,
     {"a#1=0", "b#1=1", "a#2=0"},
     {"zzz", "a#1", "a#2"},
     {"b#1"},
     {}},
    {"an override of a device with only a virtual-display session plans nothing",
     {kV1},
     {},
     {{"v", true}},
     false,
     true,
     {},
     {},
     {},
     {}},
    {"no sessions: every window closes",
     {},
     {{"a#1", true}, {"b#1", false}},
     {{"a", true}},
     false,
     true,
     {},
     {"a#1", "b#1"},
     {},
     {}},
};

TEST(ControllerPlan, Table) {
    for (const auto& c : kPlanCases) {
        SCOPED_TRACE(c.name);
        const auto p =
            controller::plan_controllers(c.sessions, c.windows, c.overrides, c.locked, c.auto_show);
        EXPECT_EQ(desired_of(p), c.desired);
        EXPECT_EQ(p.close, c.close);
        EXPECT_EQ(create_of(p), c.create);
        EXPECT_EQ(p.hide, c.hide);
    }
}

TEST(ControllerPlan, DesiredControllersCarryTheSessionAndTheLabel) {
    const SessionView s{"d#7", "dev", "10.0.0.5:5555", 4242, 1700000000123ULL, false, true};
    const auto p = controller::plan_controllers({s}, {}, {}, false, true);
    ASSERT_EQ(p.desired.size(), 1u);
    const controller::DesiredController want{
        "d#7", "dev", "controller-4242-1700000000123", 1700000000123ULL, 4242, true};
    EXPECT_EQ(p.desired[0], want);
    ASSERT_EQ(p.create.size(), 1u);
    EXPECT_EQ(p.create[0], want);
}

TEST(ControllerPlan, LabelIsPidAndStartInDecimal) {
    EXPECT_EQ(controller::controller_label(0, 0), "controller-0-0");
    EXPECT_EQ(controller::controller_label(4294967295u, 18446744073709551615ULL),
              "controller-4294967295-18446744073709551615");
}

ControllerWindow window_of(const std::string& session, const std::string& device, bool enabled) {
    return {session, device, "controller-" + session, 1, 1, enabled, false};
}

struct StateCase {
    const char* name;
    std::vector<SessionView> sessions;
    std::vector<ControllerWindow> windows;
    bool locked;
    const char* expected;
};

const std::vector<StateCase> kStateCases = {
    {"nothing at all", {}, {}, false, R"({"locked":false,"devices":[]})"},
    {"locked is passed on", {}, {}, true, R"({"locked":true,"devices":[]})"},
    {"a running session with its controller off",
     {kB1},
     {},
     false,
     R"({"locked":false,"devices":[{"deviceId":"b","available":true,"enabled":false}]})"},
    {"only a virtual-display session",
     {kV1},
     {},
     false,
     R"({"locked":false,"devices":[{"deviceId":"v","available":false,"enabled":false,"reason":"virtual"}]})"},
    {"a virtual-display and a normal session of one device",
     {{"v#2", "v", "SER-V", 32, 400, false, true}, kV1},
     {},
     false,
     R"({"locked":false,"devices":[{"deviceId":"v","available":true,"enabled":false}]})"},
    {"an ended session alone lists nothing", {kE1}, {}, false, R"({"locked":false,"devices":[]})"},
    {"a window left of an ended session: noSession, its flag still counts",
     {kE1},
     {window_of("e#1", "e", true)},
     false,
     R"({"locked":false,"devices":[{"deviceId":"e","available":false,"enabled":true,"reason":"noSession"}]})"},
    {"a window of a virtual-only device keeps the virtual reason",
     {kV1},
     {window_of("v#1", "v", false)},
     false,
     R"({"locked":false,"devices":[{"deviceId":"v","available":false,"enabled":false,"reason":"virtual"}]})"},
    {"two sessions of a device, one window enabled: listed once, enabled",
     {kA1, kA2},
     {window_of("a#1", "a", false), window_of("a#2", "a", true)},
     true,
     R"({"locked":true,"devices":[{"deviceId":"a","available":true,"enabled":true}]})"},
    {"sorted by id in byte order",
     {{"s1", "b", "c1", 1, 5, false, true},
      {"s2", "\xc3\xa9", "c2", 2, 4, false, true},
      {"s3", "a", "c3", 3, 3, false, true},
      {"s4", "Z", "c4", 4, 2, false, true},
      {"s5", "a1", "c5", 5, 1, false, true}},
     {},
     false,
     "{\"locked\":false,\"devices\":["
     "{\"deviceId\":\"Z\",\"available\":true,\"enabled\":false},"
     "{\"deviceId\":\"a\",\"available\":true,\"enabled\":false},"
     "{\"deviceId\":\"a1\",\"available\":true,\"enabled\":false},"
     "{\"deviceId\":\"b\",\"available\":true,\"enabled\":false},"
     "{\"deviceId\":\"\xc3\xa9\",\"available\":true,\"enabled\":false}]}"},
};

TEST(ControllerRuntimeState, Table) {
    for (const auto& c : kStateCases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, ControllerWindow> windows;
        for (const auto& w : c.windows) windows[w.session_id] = w;
        EXPECT_EQ(controller::build_runtime_state(c.sessions, windows, c.locked).dump(),
                  c.expected);
    }
}

class SessionViews : public ControllerTest {};

TEST_F(SessionViews, NewestFirstWithTheVirtualDisplayAndRunningMarks) {
    add_session("mid", "a", "SER-A", 2, 200);
    add_session("old", "b", "10.1.1.1:5555", 1, 100, true);
    add_session("new", "a", "SER-A", 3, 300);
    end_session("mid");
    const auto views = controller::session_views(*state);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].id, "new");
    EXPECT_EQ(views[1].id, "mid");
    EXPECT_EQ(views[2].id, "old");
    EXPECT_TRUE(views[0].running);
    EXPECT_FALSE(views[1].running);
    EXPECT_FALSE(views[0].virtual_display);
    EXPECT_TRUE(views[2].virtual_display);
    EXPECT_EQ(views[2].device_id, "b");
    EXPECT_EQ(views[2].connection_id, "10.1.1.1:5555");
    EXPECT_EQ(views[2].pid, 1u);
    EXPECT_EQ(views[2].started_at, 100u);
}

TEST(ControllerUpdate, CopiesTheAppearanceInItsKeyOrder) {
    auto cfg = config::AppConfig::fresh();
    cfg.controller.enabled = {"back", "home"};
    cfg.controller.disabled = {"power"};
    cfg.controller.dock = "bottom";
    cfg.ui.uiScale = "130";
    cfg.ui.theme = "dark";
    cfg.ui.accent = "violet";
    cfg.ui.language = "en-US";
    EXPECT_EQ(controller::controller_update(cfg).dump(),
              R"({"enabled":["back","home"],"disabled":["power"],"dock":"bottom",)"
              R"("uiScale":"130","theme":"dark","accent":"violet","language":"en-US"})");
}

TEST(ControllerUpdate, ValuesAreCopiedAsTheyStand) {
    // Whatever the configuration holds goes out unchanged; the pages normalise it.
    auto cfg = config::AppConfig::fresh();
    cfg.controller.enabled = {};
    cfg.controller.dock = "top";
    cfg.ui.uiScale = "999";
    const auto j = controller::controller_update(cfg);
    EXPECT_EQ(j["enabled"], nlohmann::ordered_json::array());
    EXPECT_EQ(j["dock"], "top");
    EXPECT_EQ(j["uiScale"], "999");
}

}  // namespace
}  // namespace controller_tests
