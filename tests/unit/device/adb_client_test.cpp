#include "device/adb_client.hpp"
#include "foundation/text.hpp"

#include "device_fixture.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using device_tests::DeviceTest;
using device_tests::ScopedEnv;
using tests::FakeAdbServer;

namespace {

struct EndpointCase {
    const char* name;
    const char* socket;
    const char* address;
    const char* port;
    const char* expected;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const EndpointCase& c, std::ostream* os) {
    *os << c.name;
}

class Endpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoint, FollowsTheVariables) {
    const auto& c = GetParam();
    ScopedEnv s("ADB_SERVER_SOCKET", c.socket);
    ScopedEnv a("ANDROID_ADB_SERVER_ADDRESS", c.address);
    ScopedEnv p("ANDROID_ADB_SERVER_PORT", c.port);
    EXPECT_EQ(device::server_endpoint(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Endpoint,
    ::testing::Values(
        EndpointCase{"none", nullptr, nullptr, nullptr, "127.0.0.1:5037"},
        EndpointCase{"socket", "tcp:localhost:5038", nullptr, nullptr, "localhost:5038"},
        EndpointCase{"socket_trimmed", "  tcp:localhost:5038 \t", nullptr, nullptr,
                     "localhost:5038"},
        EndpointCase{"socket_ipv6_kept", "tcp:[::1]:5040", "10.0.0.9", "6000", "[::1]:5040"},
        EndpointCase{"socket_empty_host", "tcp::5037", "127.0.0.2", "5100", "127.0.0.2:5100"},
        EndpointCase{"socket_no_port", "tcp:somehost", nullptr, "5100", "127.0.0.1:5100"},
        EndpointCase{"socket_bad_port", "tcp:somehost:abc", nullptr, nullptr, "127.0.0.1:5037"},
        EndpointCase{"socket_other_scheme", "local:/tmp/adb", "127.0.0.3", nullptr,
                     "127.0.0.3:5037"},
        EndpointCase{"socket_invalid_utf8", "tcp:host:\xff", nullptr, nullptr, "127.0.0.1:5037"},
        EndpointCase{"address_ipv6", nullptr, "::1", nullptr, "[::1]:5037"},
        EndpointCase{"address_bracketed", nullptr, "[::1]", nullptr, "[::1]:5037"},
        EndpointCase{"address_blank", nullptr, "   ", nullptr, "127.0.0.1:5037"},
        EndpointCase{"address_and_port", nullptr, "example.test", "6001", "example.test:6001"},
        EndpointCase{"port_too_big", nullptr, "10.1.1.1", "70000", "127.0.0.1:5037"},
        EndpointCase{"port_letters", nullptr, "10.1.1.1", "abc", "127.0.0.1:5037"},
        EndpointCase{"port_zero", nullptr, nullptr, "0", "127.0.0.1:0"},
        EndpointCase{"port_leading_zeros", nullptr, nullptr, "0005038", "127.0.0.1:0005038"},
        EndpointCase{"port_empty", nullptr, nullptr, "", "127.0.0.1:5037"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frames, EncodeGivesLowercaseHexLength) {
    EXPECT_EQ(device::encode_frame("host:devices"), "000chost:devices");
    EXPECT_EQ(device::encode_frame("host:track-devices"), "0012host:track-devices");
    EXPECT_EQ(device::encode_frame(""), "0000");
    EXPECT_EQ(device::encode_frame(std::string(0xabc, 'x')).substr(0, 4), "0abc");
}

struct FrameCase {
    const char* name;
    std::string bytes;
    // Each step: the expected frame, "<wait>" for nothing yet, or "<err>" + text.
    std::vector<std::string> steps;
    std::optional<std::string> tail;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameReaderCases : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameReaderCases, CutsFrames) {
    const auto& c = GetParam();
    device::FrameReader r;
    r.append(c.bytes);
    for (const auto& want : c.steps) {
        auto got = r.next_frame();
        if (want.rfind("<err>", 0) == 0) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), want.substr(5));
        } else if (want == "<wait>") {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_FALSE(got->has_value());
        } else {
            ASSERT_TRUE(got.has_value()) << got.error();
            ASSERT_TRUE(got->has_value());
            EXPECT_EQ(**got, want);
        }
    }
    EXPECT_EQ(r.broken_tail(), c.tail);
    EXPECT_EQ(r.buffered(), 0u);
}

const std::string kBadLength = "<err>adb 服务端返回了无法解析的帧长度";

INSTANTIATE_TEST_SUITE_P(
    Table, FrameReaderCases,
    ::testing::Values(
        FrameCase{"short_header", "00", {"<wait>"}, "连接在帧中途结束（已读 2 字节）"},
        FrameCase{"upper_and_lower_hex",
                  "000Aabcdefghij000a0123456789",
                  {"abcdefghij", "0123456789", "<wait>"},
                  std::nullopt},
        FrameCase{"empty_frame", "0000", {"", "<wait>"}, std::nullopt},
        FrameCase{"two_and_a_half",
                  "0003abc0002de0005fg",
                  {"abc", "de", "<wait>"},
                  "连接在帧中途结束（已读 6 字节）"},
        FrameCase{"largest_waits",
                  "8000" + std::string(100, 'x'),
                  {"<wait>"},
                  "连接在帧中途结束（已读 104 字节）"},
        FrameCase{"too_large", "8001xxxx", {kBadLength}, std::nullopt},
        FrameCase{"not_hex", "00g1xxxx", {kBadLength}, std::nullopt},
        FrameCase{"sign_is_not_hex", "+fffxxxx", {kBadLength}, std::nullopt},
        FrameCase{
            "invalid_utf8_header", std::string("\xff\xfe\x00\x01", 4), {kBadLength}, std::nullopt},
        FrameCase{"payload_lossy", std::string("0003a\xffz"), {"a\xEF\xBF\xBDz"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frames, LargestFrameIsAccepted) {
    device::FrameReader r;
    r.append("8000" + std::string(0x8000, 'y'));
    auto got = r.next_frame();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->size(), 0x8000u);
}

TEST(DeviceList, ParsesStatesAndDropsNetworkPending) {
    auto list = device::parse_device_list(
        "R58M1\tdevice\r\n"
        "192.168.1.5:5555\tdevice\n"
        "192.168.1.6:5555\toffline\n"
        "adb-XYZ._adb-tls-connect._tcp\tunauthorized\n"
        "ABC123   unauthorized usb:1-1 extra\n"
        "DEF456\tno\n"
        "lonely\n"
        "GHI789\tweird-state\n"
        "R58M1\tdevice\n");
    EXPECT_EQ(list.ready, (std::set<std::string>{"R58M1", "192.168.1.5:5555"}));
    EXPECT_EQ(list.pending, (std::set<std::string>{"ABC123", "DEF456"}));
    EXPECT_EQ(device::parse_device_list(""), device::ProbeList{});
}

TEST(DeviceList, NetworkTransportIdsAndPorts) {
    for (auto s : {"adb-1._adb-tls-connect._tcp", "name._adb._tcp", "10.0.0.2:5555", "[::1]:5555"})
        EXPECT_TRUE(device::is_network_transport_id(s)) << s;
    for (auto s : {"R58M1", "emulator-5554", "x._adb._tcpz", ""})
        EXPECT_FALSE(device::is_network_transport_id(s)) << s;
    for (auto s : {"0", "5037", "65535", "000005037", "0000000"})
        EXPECT_TRUE(device::is_port(s)) << s;
    for (auto s : {"", "65536", "-1", "+80", "12a", " 80", "99999999999999999999"})
        EXPECT_FALSE(device::is_port(s)) << s;
}

TEST(Texts, DebugFormEscapes) {
    EXPECT_EQ(text::debug_quote("OK\"\\\n\x01"), "\"OK\\\"\\\\\\n\\u{1}\"");
    // C1 controls are escaped too; other non-ASCII text stays as it is.
    EXPECT_EQ(text::debug_quote("a\xC2\x85\xC2\xA0设"), "\"a\\u{85}\xC2\xA0设\"");
    EXPECT_EQ(text::utf8_lossy("a\xe4\xb8z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(text::utf8_lossy("设备"), "设备");
}

// ---- against the fake server ----

class Exchange : public DeviceTest {
  protected:
    // Connects to the fake server and sends `request`, as every query does.
    device::AdbStream open(const std::string& request) {
        auto s = device::AdbStream::connect(device::server_endpoint());
        EXPECT_TRUE(s.has_value()) << s.error();
        EXPECT_TRUE(s->set_read_timeout(device::timing().read_timeout));
        EXPECT_TRUE(s->write_all(device::encode_frame(request)));
        return std::move(*s);
    }
};

struct ReplyCase {
    const char* name;
    std::function<void(FakeAdbServer::Conn&)> reply;
    std::string status_error;  // empty: OKAY
    std::string frame;         // expected frame (when the status is OKAY), or "<err>" + text
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class Replies : public Exchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, StatusAndFrame) {
    const auto& c = GetParam();
    server().on("host:test", c.reply);
    auto stream = open("host:test");
    auto status = device::read_status(stream);
    if (!c.status_error.empty()) {
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error(), c.status_error);
        return;
    }
    ASSERT_TRUE(status.has_value()) << status.error();
    auto frame = device::read_one_frame(stream);
    if (c.frame.rfind("<err>", 0) == 0) {
        ASSERT_FALSE(frame.has_value());
        EXPECT_EQ(frame.error(), c.frame.substr(5));
    } else {
        ASSERT_TRUE(frame.has_value()) << frame.error();
        EXPECT_EQ(*frame, c.frame);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    ::testing::Values(
        ReplyCase{"okay", [](auto& c) { c.send(FakeAdbServer::okay("payload")); }, "", "payload"},
        ReplyCase{"fail_reason", [](auto& c) { c.send(FakeAdbServer::fail("hello")); },
                  "adb 服务端拒绝了请求：hello", ""},
        ReplyCase{"fail_then_close", [](auto& c) { c.send("FAIL"); },
                  "adb 服务端拒绝了请求：（未附带原因）", ""},
        ReplyCase{"unknown_reply", [](auto& c) { c.send("OK\"\n"); },
                  "adb 服务端返回了无法识别的应答：\"OK\\\"\\n\"", ""},
        ReplyCase{"close_before_status", [](auto& c) { c.send("OK"); },
                  "adb 服务端在响应前关闭了连接", ""},
        ReplyCase{"silence", [](auto& c) { c.hold(); }, "等待 adb 服务端响应超时", ""},
        ReplyCase{"split_frame",
                  [](auto& c) {
                      c.send("OK");
                      std::this_thread::sleep_for(30ms);
                      c.send("AY00");
                      std::this_thread::sleep_for(30ms);
                      c.send("05hel");
                      std::this_thread::sleep_for(30ms);
                      c.send("lo-trailing-bytes");
                  },
                  "", "hello"},
        ReplyCase{"close_mid_frame", [](auto& c) { c.send("OKAY0010abc"); }, "",
                  "<err>连接在帧中途结束（已读 7 字节）"},
        ReplyCase{"close_before_frame", [](auto& c) { c.send("OKAY"); }, "",
                  "<err>adb 服务端在响应前关闭了连接"},
        ReplyCase{"bad_frame_header", [](auto& c) { c.send("OKAYzzzz"); }, "",
                  "<err>adb 服务端返回了无法解析的帧长度"},
        ReplyCase{"silent_frame",
                  [](auto& c) {
                      c.send("OKAY00");
                      c.hold();
                  },
                  "", "<err>等待 adb 服务端响应超时"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, QueryDevicesNow) {
    server().set_devices("R1\tdevice\nR2\tunauthorized\n");
    auto list = device::query_devices_now();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->ready, std::set<std::string>{"R1"});
    EXPECT_EQ(list->pending, std::set<std::string>{"R2"});
    EXPECT_EQ(server().requests(), std::vector<std::string>{"host:devices"});
}

// The fake server itself must survive a client that sends junk instead of a length header.
TEST_F(Exchange, FakeServerDropsAJunkHeaderAndServesOn) {
    server().set_devices("R1\tdevice\n");
    {
        auto s = device::AdbStream::connect(device::server_endpoint());
        ASSERT_TRUE(s.has_value()) << s.error();
        ASSERT_TRUE(s->set_read_timeout(device::timing().read_timeout));
        ASSERT_TRUE(s->write_all("zzzzhost:devices"));
        // Closed or reset, depending on what was still unread at the server's close.
        EXPECT_FALSE(device::read_status(*s).has_value());
    }
    auto list = device::query_devices_now();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->ready, std::set<std::string>{"R1"});
}

TEST_F(Exchange, MdnsServicesThroughTheSameQuery) {
    server().set_mdns("adb-R1\t_adb-tls-connect._tcp\t192.168.1.5:37000\n");
    auto r = device::query_once("host:mdns:services");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "adb-R1\t_adb-tls-connect._tcp\t192.168.1.5:37000\n");
    EXPECT_EQ(server().connections(), 1u);
}

TEST_F(Exchange, QueryDevicesNowNeverStartsTheServer) {
    auto endpoint = device::server_endpoint();
    auto list = device::query_devices_now();
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), "无法连接 adb 服务端（" + endpoint + "）：Connection refused");
    EXPECT_TRUE(tool_runs().empty());
}

TEST_F(Exchange, ConnectServerWithoutScrcpyFolderReturnsItsErrorAtOnce) {
    // No data folder and no custom folder: there is no scrcpy folder to start adb from.
    shell_->set_data_dir(std::nullopt);
    state_->config.lock()->scrcpyDir.reset();
    auto t = device::timing();
    t.reconnect_delays = {5s, 5s, 5s, 5s};  // would show as a hang if slept through
    device::set_timing(t);
    auto s = device::connect_server(handle_);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "no per-user data directory");
}

TEST_F(Exchange, ConnectServerStartsTheServerThenRetriesFourTimes) {
    auto endpoint = device::server_endpoint();
    auto s = device::connect_server(handle_);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "无法连接 adb 服务端（" + endpoint + "）：Connection refused");
    auto runs = tool_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"], nlohmann::json::array({"start-server"}));
}

TEST_F(Exchange, ConnectServerReachesAServerThatCameUp) {
    auto& srv = server();
    srv.stop_listening();
    // The fake adb's start brings the server back, as a real "adb start-server" would.
    write_scenario(
        {{"adb", {{{"args", {"start-server"}}, {"touch", (dir_ / "started").string()}}}}});
    std::atomic<bool> done{false};
    std::atomic<bool> resumed{false};
    std::thread starter([&] {
        // Gives up when connect_server has returned without running adb, so that a failure
        // shows as a failure, not as a hang.
        while (!std::filesystem::exists(dir_ / "started") && !done)
            std::this_thread::sleep_for(1ms);
        if (!done) resumed = srv.resume_listening();
    });
    // Room for a loaded machine: success returns at the first retry that finds the server.
    auto t = device::timing();
    t.reconnect_delays = {100ms, 300ms, 900ms, 2700ms};
    device::set_timing(t);
    auto s = device::connect_server(handle_);
    done = true;
    starter.join();
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(tool_runs().size(), 1u);
}

struct StartCase {
    const char* name;
    nlohmann::json scenario;
    bool remove_adb;
    std::string error;  // empty: success
    std::vector<std::vector<std::string>> runs;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerStart : public DeviceTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ServerStart, Outcomes) {
    const auto& c = GetParam();
    write_scenario(c.scenario);
    if (c.remove_adb) std::filesystem::remove(scrcpy_dir_ / "adb");
    auto r = device::ensure_server_running(scrcpy_dir_);
    if (c.error.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error();
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    std::vector<std::vector<std::string>> runs;
    for (const auto& run : tool_runs()) runs.push_back(run["argv"].get<std::vector<std::string>>());
    EXPECT_EQ(runs, c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerStart,
    ::testing::Values(
        StartCase{"start_ok", nlohmann::json::object(), false, "", {{"start-server"}}},
        StartCase{
            "fallback_devices_ok",
            {{"adb", {{{"args", {"start-server"}}, {"stderr", "cannot bind\n"}, {"exit", 1}}}}},
            false,
            "",
            {{"start-server"}, {"devices"}}},
        StartCase{"missing_adb",
                  nlohmann::json::object(),
                  true,
                  "运行环境内未找到 adb，设备状态暂不可用",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, ServerStartBothFailTextHoldsBothErrors) {
    write_scenario({{"adb",
                     {{{"args", {"start-server"}}, {"stderr", "cannot bind"}, {"exit", 1}},
                      {{"args", {"devices"}}, {"exit", 2}}}}});
    auto r = device::ensure_server_running(scrcpy_dir_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cannot bind（改用 adb devices 亦失败：" + (scrcpy_dir_ / "adb").string() +
                             " 退出码 exit status: 2）");
}

}  // namespace

namespace {

// The guard every test program installs: a connect outside loopback is refused before any packet
// leaves, and the test that tried it fails.
TEST_F(DeviceTest, NetGuardRefusesAddressesOutsideLoopback) {
    ScopedEnv s("ADB_SERVER_SOCKET", "tcp:203.0.113.7:5037");
    static std::expected<device::ProbeList, std::string> r;
    EXPECT_NONFATAL_FAILURE(r = device::query_devices_now(), "outside loopback");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
}

}  // namespace
