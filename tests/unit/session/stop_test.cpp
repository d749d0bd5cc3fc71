#include "device/status_thread.hpp"
#include "launch_fixture.hpp"
#include "runtime/child_process.hpp"
#include "session/commands.hpp"
#include "session/launch.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

namespace launch_tests {
namespace {

using namespace std::chrono_literals;

const config::Device kA = tests::usb_device("a", "Alpha", "SERA");
const config::Device kB = tests::usb_device("b", "Beta", "SERB");
const config::Device kC = tests::usb_device("c", "Gamma", "SERC");

class Stops : public LaunchTest {
  protected:
    // Starts a session of `device` whose scrcpy follows `rule`; its record.
    session::SessionRecord start(const config::Device& device) {
        auto r = session::start_session(handle, device, {}, false);
        EXPECT_TRUE(r) << (r ? "" : app::CommandError(r.error()).dump());
        for (const auto& rec : session::records(*state))
            if (rec.device_id == device.id && rec.running()) return rec;
        return {};
    }
};

TEST_F(Stops, AChildThatIgnoresTermIsKilledAfterTheGrace) {
    set_devices({kA});
    set_ready({"SERA"});
    write_scenario(
        {{"scrcpy",
          json::array({{{"args_prefix", {"-s"}}, {"ignore_term", true}, {"sleep", 30}}})}});
    auto rec = start(kA);
    wait_runs("scrcpy", 1);  // running, with SIGTERM ignored
    tests::LogMark mark;
    auto code = session::stop_child(rec, 100ms);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, -1) << "ended by the kill";
    EXPECT_TRUE(rec.child->process->reaped());
    bool warned = false;
    for (const auto& l : mark.lines())
        warned = warned ||
                 (l.level == "WARN" && l.scope == "session" &&
                  l.message == fmt::format("pid={} 优雅结束未在限期内生效，改为强制终止", rec.pid));
    EXPECT_TRUE(warned);
}

TEST_F(Stops, HousekeepingRecordsAChildThatEndsByItself) {
    set_devices({kA});
    set_ready({"SERA"});
    write_scenario({{"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"exit", 3}}})}});
    auto rec = start(kA);
    ASSERT_TRUE(tests::eventually([&] { return device::housekeeping(handle); }, 10s));
    EXPECT_EQ(rec.recorded_exit(), 3);
    EXPECT_FALSE(rec.running());
    auto changed = shell->events_named("session-changed");
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().payload[0]["exitCode"], 3);
    std::lock_guard lk(rec.log->mu);
    EXPECT_EQ(rec.log->lines.back(), "[会话结束] scrcpy 已退出，退出码 3");
}

TEST_F(Stops, ConnectAllGoesOnAfterAFailureAndPublishes) {
    set_devices({kA, kB, kC});
    set_ready({"SERA", "SERC"});  // b is an offline USB device
    write_scenario({{"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    auto reply = session::cmd_connect_all(
        handle, json::array({{{"deviceId", "a"}, {"args", json::array()}},
                             json::array({"b", json::array()}),
                             {{"deviceId", "c"}, {"args", json::array()}},
                             {{"deviceId", "a"}, {"args", json::array()}},
                             {{"deviceId", "ghost"}, {"args", json::array()}}}));
    ASSERT_TRUE(reply) << reply.error().dump();
    const auto& outcomes = (*reply)["outcomes"];
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(outcomes[0]["ok"], true);
    EXPECT_EQ(outcomes[1]["error"]["code"], "session.deviceOffline");
    EXPECT_EQ(outcomes[1]["alias"], "Beta");
    EXPECT_EQ(outcomes[2]["ok"], true);
    EXPECT_EQ(outcomes[3]["error"]["code"], "session.alreadyRunning")
        << "the same device starts once";
    EXPECT_EQ(
        outcomes[4].dump(),
        R"({"deviceId":"ghost","alias":"","ok":false,"error":{"code":"session.deviceNotFound"},"warning":null})");
    EXPECT_EQ((*reply)["sessions"].size(), 2u);
    EXPECT_EQ((*reply)["degraded"], false);
    EXPECT_TRUE((*reply)["warning"].is_null());
    EXPECT_EQ(shell->events_named("session-changed").size(), 1u);

    auto empty = session::cmd_connect_all(handle, json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)["outcomes"].empty());
    EXPECT_EQ(shell->events_named("session-changed").size(), 2u)
        << "an empty request still publishes";
}

TEST_F(Stops, DisconnectCommandsStopRecordAndPublish) {
    set_devices({kA, kB});
    set_ready({"SERA", "SERB"});
    write_scenario({{"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    auto a = start(kA);
    auto b = start(kB);
    wait_runs("scrcpy", 2);

    auto one = session::cmd_disconnect_session(handle, a.id);
    ASSERT_TRUE(one) << one.error().dump();
    EXPECT_FALSE(a.running());
    EXPECT_EQ(a.recorded_exit(), -1) << "ended by SIGTERM";
    EXPECT_EQ(session::cmd_disconnect_session(handle, a.id).error().dump(),
              R"({"code":"session.noSession"})")
        << "an ended session";

    auto all = session::cmd_disconnect_all(handle);
    ASSERT_TRUE(all) << all.error().dump();
    EXPECT_FALSE(b.running());
    for (const auto& info : *all) EXPECT_EQ(info["running"], false);
    EXPECT_EQ(shell->events_named("device-status").back().payload["statuses"]["b"], "idle");

    // Nothing runs any more: the list comes back unchanged.
    const auto before = shell->events_named("session-changed").size();
    auto again = session::cmd_disconnect_all(handle);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *all);
    EXPECT_EQ(shell->events_named("session-changed").size(), before + 1);
}

TEST_F(Stops, ShutdownStopsEverythingButRecordsNothing) {
    set_devices({kA, kB});
    set_ready({"SERA", "SERB"});
    write_scenario({{"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    auto a = start(kA);
    auto b = start(kB);
    wait_runs("scrcpy", 2);
    session::shutdown_all(handle, 500ms);
    EXPECT_TRUE(a.child->process->reaped());
    EXPECT_TRUE(b.child->process->reaped());
    EXPECT_TRUE(a.running()) << "the process is ending: the records stay as they are";
    EXPECT_TRUE(shell->events_named("session-changed").empty());
}

TEST_F(Stops, AtMostTwentyEndedRecordsStayAfterALaunch) {
    for (int i = 0; i < 21; ++i) {
        session::SessionRecord r;
        r.id = fmt::format("x#{}@{}", i, 100 + i);
        r.device_id = "x";
        r.started_at = 100 + static_cast<std::uint64_t>(i);
        r.exit_code->code = 0;
        session::insert_record(*state, r);
    }
    session::SessionRecord fresh;
    fresh.id = "y#1@999";
    fresh.device_id = "y";
    fresh.started_at = 999;
    session::insert_record(*state, fresh);
    auto ids = state->sessions.with([](auto& m) {
        std::set<std::string> out;
        for (const auto& [id, _] : m) out.insert(id);
        return out;
    });
    EXPECT_EQ(ids.size(), 21u);
    EXPECT_FALSE(ids.contains("x#0@100")) << "the oldest ended record goes";
    EXPECT_TRUE(ids.contains("x#1@101"));
    EXPECT_TRUE(ids.contains("y#1@999"));
}

}  // namespace
}  // namespace launch_tests
