#include "runtime/child_process.hpp"
#include "session/commands.hpp"
#include "session/registry.hpp"
#include "session/registry_upcalls.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

session::SessionRecord make_record(const std::string& device, std::uint64_t started,
                                   bool with_child) {
    session::SessionRecord r;
    r.device_id = device;
    r.alias = "手机 " + device;
    r.connection_id = "serial-" + device;
    r.started_at = started;
    if (with_child) {
        runtime::SpawnOptions o;
        o.program = "sleep";
        o.args = {"30"};
        auto c = runtime::ChildProcess::spawn(o);
        EXPECT_TRUE(c.has_value());
        r.child->process = std::make_shared<runtime::ChildProcess>(std::move(*c));
        r.pid = static_cast<std::uint32_t>(r.child->process->pid());
    }
    r.id = device + "#" + std::to_string(r.pid) + "@" + std::to_string(started);
    r.command = "scrcpy -s " + r.connection_id;
    return r;
}

class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        f = tests::make_fixture(dir.path());
        f.handle.set_upcalls(session::registry_upcalls());
    }
    void add(const session::SessionRecord& r) {
        f.handle.state()->sessions.with([&](auto& m) { m[r.id] = r; });
    }
    tests::TempDir dir;
    tests::Fixture f;
};

}  // namespace

TEST_F(Sessions, ExitIsRecordedOnceFromManyThreads) {
    auto r = make_record("d1", 1, false);
    tests::LogMark mark;
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] { session::record_exit(r, i == 0 ? 2 : 2); });
    for (auto& t : ts) t.join();
    EXPECT_FALSE(r.running());
    EXPECT_EQ(r.recorded_exit(), 2);
    session::record_exit(r, 0);
    EXPECT_EQ(r.recorded_exit(), 2) << "the first exit stays";
    EXPECT_EQ(mark.since(), (Lines{"[WARN] [session 手机 d1] [会话结束] scrcpy 已退出，退出码 2"}));

    auto clean = make_record("d2", 1, false);
    tests::LogMark m2;
    session::record_exit(clean, 0);
    EXPECT_EQ(m2.since(), (Lines{"[INFO] [session 手机 d2] [会话结束] scrcpy 已退出，退出码 0"}));
}

TEST_F(Sessions, LogRingDropsBlankLinesStripsCarriageReturnsAndTrims) {
    session::LogRing ring;
    session::push_log(ring, "session a", session::LogLevel::Info, "  \r\r");
    session::push_log(ring, "session a", session::LogLevel::Info, "");
    session::push_log(ring, "session a", session::LogLevel::Info, "INFO: Renderer: opengl\r\r");
    ASSERT_EQ(ring.lines, (Lines{"INFO: Renderer: opengl"}));
    for (int i = 1; i < 500; ++i)
        session::push_log(ring, "session a", session::LogLevel::Info, "line " + std::to_string(i));
    EXPECT_EQ(ring.lines.size(), 500u);
    session::push_log(ring, "session a", session::LogLevel::Info, "line 500");
    EXPECT_EQ(ring.lines.size(), 401u);
    EXPECT_EQ(ring.lines.front(), "line 100");
    EXPECT_EQ(ring.lines.back(), "line 500");
}

TEST_F(Sessions, InfosNewestFirstWithEveryKeyInOrder) {
    auto older = make_record("d1", 100, false);
    auto newer = make_record("d2", 200, false);
    newer.args = {"--new-display=1920x1080"};
    newer.slot = 1;
    newer.window_x = 10;
    newer.window_y = 20;
    newer.arranged = true;
    older.arrange_skip = session::ArrangeSkip::User;
    add(older);
    add(newer);
    session::record_exit(older, 1);
    auto infos = session::session_infos(*f.handle.state());
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]["deviceId"], "d2");
    std::vector<std::string> keys;
    for (auto it = infos[0].begin(); it != infos[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Lines{"id", "deviceId", "alias", "connectionId", "pid", "startedAt", "command",
                           "virtualDisplay", "arranged", "arrangeSkip", "slot", "windowX",
                           "windowY", "slotReused", "running", "exitCode", "logLines"}));
    EXPECT_EQ(infos[0]["virtualDisplay"], true);
    EXPECT_EQ(infos[0]["arrangeSkip"], nullptr);
    EXPECT_EQ(infos[1]["arrangeSkip"], "user");
    EXPECT_EQ(infos[1]["running"], false);
    EXPECT_EQ(infos[1]["exitCode"], 1);
    EXPECT_EQ(infos[1]["logLines"], 1);
}

TEST_F(Sessions, VirtualDisplayFlag) {
    for (const auto& [args, expected] :
         std::vector<std::pair<Lines, bool>>{{{"--new-display"}, true},
                                             {{"--flex-display=1"}, true},
                                             {{"--new-displayx"}, false},
                                             {{"--new-display-size"}, false},
                                             {{"-s", "x"}, false}})
        EXPECT_EQ(session::mirrors_virtual_display(args), expected) << args[0];
}

TEST_F(Sessions, StopSessionsOfOneDeviceWithRealChildren) {
    auto a = make_record("d1", 1, true);
    auto b = make_record("d1", 2, true);
    auto other = make_record("d2", 3, true);
    add(a);
    add(b);
    add(other);
    auto r = session::stop_sessions_of_device(f.handle, "d1");
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_FALSE(a.running());
    EXPECT_FALSE(b.running());
    EXPECT_EQ(a.recorded_exit(), -1) << "ended by a signal";
    EXPECT_TRUE(other.running());
    EXPECT_EQ(session::records(*f.handle.state()).size(), 3u) << "records stay in the registry";
    EXPECT_EQ(session::active_ids(*f.handle.state()), (std::set<std::string>{"d2"}));

    auto none = session::stop_sessions_of_device(f.handle, "d1");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    session::shutdown_all(f.handle, std::chrono::milliseconds{500});
    EXPECT_TRUE(other.child->process->reaped());
}

TEST_F(Sessions, CommandErrors) {
    EXPECT_EQ(session::cmd_get_session_log(f.handle, "nope").error().dump(),
              R"({"code":"session.noRecord"})");
    EXPECT_EQ(session::cmd_clear_session_log(f.handle, "nope").error().dump(),
              R"({"code":"session.noRecord","detail":"该会话没有记录"})");
    EXPECT_EQ(session::cmd_disconnect_session(f.handle, "nope").error().dump(),
              R"({"code":"session.noSession"})");
    EXPECT_EQ(session::cmd_disconnect_device(f.handle, "nope").error().dump(),
              R"({"code":"session.noSession"})");
    EXPECT_EQ(session::find_device(*f.handle.state(), "nope").error().code,
              "session.deviceNotFound");
}

TEST_F(Sessions, LogCommandsAndDisconnectPublishTheList) {
    auto r = make_record("d1", 5, true);
    session::push_log(*r.log, "session x", session::LogLevel::Info, "one");
    session::push_log(*r.log, "session x", session::LogLevel::Info, "two");
    add(r);
    EXPECT_EQ(*session::cmd_get_session_log(f.handle, r.id), nlohmann::ordered_json("one\ntwo"));
    EXPECT_TRUE(session::cmd_clear_session_log(f.handle, r.id)->is_null());
    EXPECT_EQ(*session::cmd_get_session_log(f.handle, r.id), nlohmann::ordered_json(""));

    auto list = session::cmd_disconnect_session(f.handle, r.id);
    ASSERT_TRUE(list) << list.error().dump();
    EXPECT_EQ((*list)[0]["running"], false);
    auto published = f.shell->events_named("session-changed");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload[0]["id"], r.id);
}
