#include "device/adb_client.hpp"
#include "device/commands.hpp"
#include "device/wireless/cancel.hpp"
#include "device/wireless/sweep.hpp"
#include "fixture.hpp"
#include "support/test_env.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using wireless::MdnsKind;
using wireless::MdnsService;
using wireless::SweepTarget;
using wltest::make_device;

class Scans : public wltest::AppFixture {};

TEST_F(Scans, ScanWirelessReply) {
    seed({make_device("a", "wifi", " 192.168.1.20 ", 5555),
          make_device("u", "usb", "", 0, "192.168.1.30:37123")});
    mdns_script = {std::unexpected(std::string("first fails")),
                   std::vector<MdnsService>{{"192.168.1.30", 37123, MdnsKind::Connect},
                                            {"192.168.1.20", 37123, MdnsKind::Connect},
                                            {"192.168.1.20", 37123, MdnsKind::Legacy},
                                            {"192.168.1.40", 40000, MdnsKind::Pairing}}};
    auto r = device::cmd_scan_wireless(handle);
    ASSERT_TRUE(r);
    EXPECT_EQ(
        r->dump(),
        R"({"devices":[)"
        R"({"ip":"192.168.1.20","port":37123,"connectionId":"192.168.1.20:37123","registered":true,"source":"mdns"},)"
        R"({"ip":"192.168.1.30","port":37123,"connectionId":"192.168.1.30:37123","registered":false,"source":"mdns"}],)"
        R"("mdnsError":null})");
    auto logs = rec.log_lines();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1], "INFO device: 扫描结束：发现 2 台设备");
}

TEST_F(Scans, ScanWirelessWithoutAdb) {
    mdns_script = {std::unexpected(std::string("连接 adb 服务端失败"))};
    auto r = device::cmd_scan_wireless(handle);
    ASSERT_TRUE(r) << "the command itself succeeds";
    EXPECT_EQ(
        r->dump(),
        R"({"devices":[],"mdnsError":{"code":"wireless.mdnsFailed","detail":"连接 adb 服务端失败"}})");
    auto logs = rec.log_lines();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1], "WARN device: 多播发现不可用：连接 adb 服务端失败");
}

TEST_F(Scans, CancelTurnsFailureIntoAnEmptyResult) {
    wireless::Timing t = wireless::timing();
    t.scan_window = std::chrono::seconds(30);
    wireless::set_timing(t);
    ops.mdns_query = [this](const app::AppHandle&) -> wireless::MdnsResult {
        if (++mdns_calls == 2) (void)device::cmd_cancel_wireless_scan(handle);
        return std::unexpected(std::string("down"));
    };
    reinstall_ops();
    auto r = device::cmd_scan_wireless(handle);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"devices":[],"mdnsError":null})");
    EXPECT_EQ(mdns_calls, 2);
}

TEST_F(Scans, CancelWhileIdleAnswersNull) {
    auto r = device::cmd_cancel_wireless_scan(handle);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(wireless::SCAN_CANCELLED.load());
    mdns_script = {std::vector<MdnsService>{}};
    ASSERT_TRUE(device::cmd_scan_pairing_targets(handle));
    EXPECT_GE(mdns_calls, 2) << "the stale cancel did not cut the next search short";
}

TEST_F(Scans, PairingTargets) {
    mdns_script = {std::vector<MdnsService>{{"192.168.1.20", 40001, MdnsKind::Pairing},
                                            {"192.168.1.20", 37000, MdnsKind::Connect},
                                            {"192.168.1.10", 40002, MdnsKind::Pairing}}};
    auto r = device::cmd_scan_pairing_targets(handle);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(),
              R"([{"ip":"192.168.1.10","port":40002,"connectionId":"192.168.1.10:40002"},)"
              R"({"ip":"192.168.1.20","port":40001,"connectionId":"192.168.1.20:40001"}])");
    EXPECT_TRUE(rec.log_lines().empty()) << "the pairing scan logs nothing";

    mdns_script = {std::unexpected(std::string("down"))};
    r = device::cmd_scan_pairing_targets(handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().dump(), R"({"code":"wireless.mdnsFailed","detail":"down"})");
}

// --- the sweep, on loopback listeners only ---

using Listener = tests::LoopbackListener;

class Sweep : public wltest::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        seams.outbound = [] {
            return std::expected<std::string, std::string>(std::string("10.0.0.5"));
        };
        // Whatever the local address, only the loopback listeners are swept.
        seams.targets = [this](const wireless::Ipv4&) {
            std::vector<SweepTarget> t;
            for (auto port : ports) t.push_back({{127, 0, 0, 1}, port});
            for (const auto& x : t) EXPECT_EQ(x.ip[0], 127);
            return t;
        };
    }
    std::string target(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    wireless::SweepSeams seams;
    std::vector<std::uint16_t> ports;
};

TEST_F(Sweep, UnavailableOutboundAddress) {
    const std::expected<std::string, std::string> outs[] = {
        std::string("127.0.0.1"), std::string("0.0.0.0"), std::string("fe80::1"),
        std::unexpected(std::string("Network is unreachable"))};
    for (const auto& out : outs) {
        seams.outbound = [out] { return out; };
        auto r = wireless::sweep_blocking(handle, seams);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "wireless.sweepUnavailable");
        EXPECT_FALSE(r.error().detail);
    }
    EXPECT_TRUE(rec.log_lines().empty());
    EXPECT_TRUE(rec.take_calls().empty());
}

TEST_F(Sweep, NoHitsNeedsNoScrcpyFolder) {
    Listener closed(false);
    ports = {closed.port};
    env_error = ui_message::UserError::make("session.environmentNotReady");
    auto r = wireless::sweep_blocking(handle, seams);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(rec.take_calls().empty()) << "no folder check, no status publish";
    EXPECT_EQ(rec.log_lines(),
              (std::vector<std::string>{
                  "INFO device: 本机出口 IPv4 为 10.0.0.5，开始扫描 1 个地址的 5555 端口",
                  "INFO device: 端口扫描结束：没有探测到可连的端口"}));
}

TEST_F(Sweep, HitsWithoutScrcpyFolderConnectNothing) {
    Listener a;
    ports = {a.port};
    env_error = ui_message::UserError::make("session.environmentNotReady").with_detail("adb");
    auto r = wireless::sweep_blocking(handle, seams);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "session.environmentNotReady");
    EXPECT_EQ(rec.take_calls(), std::vector<std::string>{"environment_dir"});
}

TEST_F(Sweep, OnlyReadyHitsAreReplied) {
    Listener a, b, c;
    Listener closed(false);
    ports = {c.port, closed.port, a.port, b.port};
    std::vector<std::uint16_t> sorted = {a.port, b.port, c.port};
    std::sort(sorted.begin(), sorted.end());
    const auto p_fail = sorted[0], p_ready = sorted[1], p_unready = sorted[2];
    seed({make_device("s", "wifi", "127.0.0.1", 1)});
    // p_fail: adb connect fails, yet adb lists it ready; p_unready: connect "succeeds", never
    // ready.
    connect_results[target(p_fail)] = std::unexpected(std::string("adb 退出码 exit status: 1"));
    connect_results[target(p_unready)] = std::string("failed to authenticate\n");
    live = {target(p_fail), target(p_ready)};

    auto r = wireless::sweep_blocking(handle, seams);
    ASSERT_TRUE(r) << r.error().code;
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].port, p_fail);
    EXPECT_EQ((*r)[1].port, p_ready);
    EXPECT_EQ((*r)[0].source, "sweep");
    EXPECT_TRUE((*r)[0].registered) << "a saved wifi device with that address, any port";

    auto calls = rec.take_calls();
    std::vector<std::string> want = {"environment_dir",
                                     "connect:" + target(p_fail),
                                     "connect:" + target(p_ready),
                                     "connect:" + target(p_unready),
                                     "refresh_probe",
                                     "publish_status",
                                     "live_devices"};
    EXPECT_EQ(calls, want) << "hits connected in ascending order, then one refresh";

    auto logs = rec.log_lines();
    std::vector<std::string> want_logs = {
        "INFO device: 本机出口 IPv4 为 10.0.0.5，开始扫描 4 个地址的 5555 端口",
        "WARN device: 端口扫描命中但连接失败（" + target(p_fail) + "）：adb 退出码 exit status: 1",
        "INFO device: 端口扫描命中并已发起连接：" + target(p_ready),
        "WARN device: 端口扫描命中但连接失败（" + target(p_unready) + "）：failed to authenticate",
        "INFO device: 端口扫描结束：2 台可连接",
    };
    EXPECT_EQ(logs, want_logs) << "a hit is logged as connected only once adb lists it ready";
}

TEST_F(Sweep, CancelIssuesNoConnect) {
    Listener a, b;
    ports = {a.port, b.port};
    live = {target(a.port)};  // already ready in adb before the sweep
    seams.connect = [](const SweepTarget& t, std::chrono::milliseconds to) {
        bool hit = wireless::tcp_probe(t, to);
        wireless::SCAN_CANCELLED.store(true);
        return hit;
    };
    auto r = wireless::sweep_blocking(handle, seams);
    ASSERT_TRUE(r);
    auto calls = rec.take_calls();
    for (const auto& c : calls) EXPECT_FALSE(c.starts_with("connect:")) << c;
    ASSERT_EQ(r->size(), 1u) << "the reply holds only hits adb already listed as ready";
    EXPECT_EQ((*r)[0].port, a.port);
    wireless::SCAN_CANCELLED.store(false);
}

TEST_F(Sweep, CommandReplyForm) {
    Listener a;
    ports = {a.port};
    live = {target(a.port)};
    auto r = wireless::sweep_blocking(handle, seams);
    ASSERT_TRUE(r);
    EXPECT_EQ(wireless::to_json(*r).dump(),
              "[{\"ip\":\"127.0.0.1\",\"port\":" + std::to_string(a.port) + ",\"connectionId\":\"" +
                  target(a.port) + "\",\"registered\":false,\"source\":\"sweep\"}]");
}

}  // namespace
