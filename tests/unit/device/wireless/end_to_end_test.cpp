// The wireless commands over the real adb client, runner and device status, against the fake adb
// server (loopback) and the fake adb program in a temporary scrcpy folder.
#include "device/commands.hpp"
#include "device/timing.hpp"
#include "device/wireless/mdns.hpp"
#include "device/wireless/pairing.hpp"
#include "fixture.hpp"
#include "runtime/child_process.hpp"
#include "support/fake_adb_server.hpp"
#include "support/fake_sessions.hpp"
#include "support/test_env.hpp"

#include <cstdlib>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class EndToEnd : public wltest::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        device::Timing dt;
        dt.reconnect_delays = {std::chrono::milliseconds(5), std::chrono::milliseconds(5),
                               std::chrono::milliseconds(5), std::chrono::milliseconds(5)};
        device::set_timing(dt);

        scrcpy = root / "scrcpy";
        fs::create_directories(scrcpy);
        tests::install_fake_tools(scrcpy);
        auto cfg = config::AppConfig::fresh();
        cfg.scrcpyDir = scrcpy.string();
        *state->config.lock() = cfg;
        ASSERT_TRUE(config::save_config_to(config_file(), cfg));

        server = std::make_unique<tests::FakeAdbServer>();
        old_socket_ = std::getenv("ADB_SERVER_SOCKET")
                          ? std::optional<std::string>(std::getenv("ADB_SERVER_SOCKET"))
                          : std::nullopt;
        ::setenv("ADB_SERVER_SOCKET", server->socket_env().c_str(), 1);

        // Every outside call real; the sessions of the registry's stand-in.
        wireless::set_ops(wireless::default_ops());
        handle.set_upcalls(tests::fake_session_upcalls());
    }
    void TearDown() override {
        server.reset();
        if (old_socket_)
            ::setenv("ADB_SERVER_SOCKET", old_socket_->c_str(), 1);
        else
            ::unsetenv("ADB_SERVER_SOCKET");
        device::set_timing(device::Timing{});
        AppFixture::TearDown();
    }
    void write_scenario(const json& scenario) { tests::write_fake_scenario(scrcpy, scenario); }
    std::vector<json> tool_runs() { return tests::fake_tool_runs(scrcpy); }

    std::unique_ptr<tests::FakeAdbServer> server;
    std::optional<std::string> old_socket_;
};

TEST_F(EndToEnd, MdnsQueryThroughTheServer) {
    server->set_mdns(
        "List of discovered mdns services\n"
        "adb-A\t_adb-tls-connect._tcp.\t192.168.1.20:37123\n"
        "adb-A\t_adb-tls-pairing._tcp.\t192.168.1.20:40001\n"
        "junk line\n");
    auto r = wireless::mdns_query(handle);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], (wireless::MdnsService{"192.168.1.20", 37123, wireless::MdnsKind::Connect}));
    EXPECT_EQ(server->requests().back(), "host:mdns:services");

    server->on("host:mdns:services", [](tests::FakeAdbServer::Conn& c) {
        c.send(tests::FakeAdbServer::fail("unknown host service"));
    });
    r = wireless::mdns_query(handle);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("unknown host service"), std::string::npos) << r.error();
}

TEST_F(EndToEnd, ScanCollectsAcrossQueriesFirstSeenWins) {
    wireless::Timing t = wireless::timing();
    t.scan_window = std::chrono::milliseconds(500);  // room for three queries on a busy machine
    wireless::set_timing(t);
    std::atomic<int> n{0};
    server->on("host:mdns:services", [&n](tests::FakeAdbServer::Conn& c) {
        int i = ++n;
        if (i == 1) {
            c.send(tests::FakeAdbServer::fail("mdns not ready"));
        } else if (i == 2) {
            c.send(tests::FakeAdbServer::okay("a\t_adb._tcp\t192.168.1.9:5555\n"));
        } else {
            c.send(
                tests::FakeAdbServer::okay("a\t_adb-tls-connect._tcp\t192.168.1.9:5555\n"
                                           "b\t_adb-tls-connect._tcp\t192.168.1.10:40000\n"));
        }
    });
    auto r = device::cmd_scan_wireless(handle);
    ASSERT_TRUE(r);
    EXPECT_GE(n.load(), 3);
    EXPECT_EQ((*r)["mdnsError"], nullptr) << "a failed first query is forgotten once one works";
    ASSERT_EQ((*r)["devices"].size(), 2u);
    EXPECT_EQ((*r)["devices"][0]["connectionId"], "192.168.1.10:40000");
    EXPECT_EQ((*r)["devices"][1]["connectionId"], "192.168.1.9:5555");
}

TEST_F(EndToEnd, PairResolveJoinAndSave) {
    write_scenario({{"adb",
                     {{{"args_prefix", {"pair"}},
                       {"stdout", "Successfully paired to 127.0.0.1:40000 [guid=adb-X]\n"}},
                      {{"args_prefix", {"connect"}}, {"stdout", "connected to 127.0.0.1:41000\n"}},
                      {{"args", {"-s", "127.0.0.1:41000", "shell", "getprop ro.product.model"}},
                       {"stdout", " Pixel 8 \n"}}}}});
    server->set_mdns(
        "adb-X\t_adb-tls-pairing._tcp.\t127.0.0.1:40000\n"
        "adb-X\t_adb-tls-connect._tcp.\t127.0.0.1:41000\n");
    server->set_devices("127.0.0.1:41000\tdevice\n");

    auto r = device::cmd_pair_wireless(
        handle, json{{"address", " 127.0.0.1:40000 "}, {"code", " 123456 "}});
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["alias"], "Pixel 8");
    EXPECT_EQ((*r)["connectionId"], "127.0.0.1:41000");

    auto runs = tool_runs();
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[0]["argv"], json({"pair", "127.0.0.1:40000", "123456"}));
    EXPECT_EQ(runs[1]["argv"], json({"connect", "127.0.0.1:41000"}));
    EXPECT_EQ(runs.back()["argv"],
              json({"-s", "127.0.0.1:41000", "shell", "getprop ro.product.model"}));

    auto loaded = config::load_config_from(config_file());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->devices.size(), 1u);
    EXPECT_EQ(loaded->devices[0].id, (*r)["deviceId"]);
    EXPECT_EQ(loaded->devices[0].connection_id(), "127.0.0.1:41000");
    EXPECT_EQ(memory().devices, loaded->devices);

    // The last status event carries the new device, ready in adb.
    auto events = shell->events_named("device-status");
    ASSERT_FALSE(events.empty());
    const auto& payload = events.back().payload;
    EXPECT_EQ(payload["devices"][0]["id"], (*r)["deviceId"]);
    EXPECT_EQ(payload["statuses"][(*r)["deviceId"].get<std::string>()], "idle");
}

TEST_F(EndToEnd, JoinRefusedWhenAdbDoesNotListTheTarget) {
    write_scenario(
        {{"adb",
          {{{"args_prefix", {"connect"}},
            {"stdout", "failed to connect to '127.0.0.1:5555': Connection refused\n"}}}}});
    server->set_devices("127.0.0.1:5555\toffline\n");
    auto r = device::cmd_join_wireless(handle, json{{"ip", "127.0.0.1"}, {"port", 5555}});
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().dump(),
        R"({"code":"wireless.connectFailed","detail":"failed to connect to '127.0.0.1:5555': Connection refused"})");
    EXPECT_TRUE(memory().devices.empty());
}

TEST_F(EndToEnd, ListCommandsSendTheStatusEventOnlyWhereDue) {
    server->set_devices("R5CT\tdevice\n");
    auto count = [this] { return shell->events_named("device-status").size(); };
    auto added = device::cmd_add_device(handle, json{{"id", ""},
                                                     {"alias", "Phone"},
                                                     {"kind", "usb"},
                                                     {"serial", "R5CT"},
                                                     {"ip", ""},
                                                     {"port", 0}});
    ASSERT_TRUE(added) << added.error().dump();
    ASSERT_EQ(count(), 1u);
    const auto id = memory().devices[0].id;
    EXPECT_EQ(shell->events_named("device-status").back().payload["devices"][0]["alias"], "Phone");

    ASSERT_TRUE(device::cmd_rename_device(handle, id, "Renamed"));
    ASSERT_TRUE(device::cmd_set_device_sort_mode(handle, "name"));
    ASSERT_TRUE(device::cmd_reorder_devices(handle, {id}));
    EXPECT_EQ(count(), 1u) << "renaming and ordering publish nothing";

    ASSERT_TRUE(device::cmd_delete_device(handle, id));
    ASSERT_EQ(count(), 2u);
    EXPECT_TRUE(shell->events_named("device-status").back().payload["devices"].empty());
    EXPECT_TRUE(shell->events_named("session-changed").empty())
        << "no session was stopped or removed";
}

TEST_F(EndToEnd, DeleteStopsARealSession) {
    seed({wltest::make_device("a", "usb", "", 0, "R5CT"),
          wltest::make_device("b", "usb", "", 0, "OTHER")});
    auto cfg = memory();
    cfg.scrcpyDir = scrcpy.string();
    *state->config.lock() = cfg;
    runtime::SpawnOptions opts;
    opts.program = "sleep";
    opts.args = {"30"};
    auto child = runtime::ChildProcess::spawn(opts);
    ASSERT_TRUE(child) << child.error();
    auto process = std::make_shared<runtime::ChildProcess>(std::move(*child));
    {
        session::SessionRecord r;
        r.id = "a#1@1";
        r.device_id = "a";
        r.connection_id = "R5CT";
        r.child->process = process;
        (*state->sessions.lock())[r.id] = r;
    }
    auto r = device::cmd_delete_device(handle, "a");
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_TRUE(process->try_wait().has_value()) << "the session's child was stopped";
    EXPECT_TRUE(state->sessions.copy().empty());
    auto sessions = shell->events_named("session-changed");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].payload.empty());
    ASSERT_EQ(memory().devices.size(), 1u);
    EXPECT_EQ(memory().devices[0].id, "b");
}

TEST_F(EndToEnd, MissingAdbInTheFolder) {
    fs::remove(scrcpy / "adb");
    auto r = device::cmd_join_wireless(handle, json{{"ip", "127.0.0.1"}, {"port", 5555}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().dump(), R"({"code":"session.environmentNotReady","detail":"adb"})");
    fs::remove(scrcpy / "scrcpy");
    r = device::cmd_pair_wireless(handle, json{{"address", "127.0.0.1:1"}, {"code", "1"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().dump(), R"({"code":"session.environmentNotReady","detail":"scrcpy、adb"})");
}

}  // namespace
