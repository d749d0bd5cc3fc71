#include "device/wireless/pairing.hpp"
#include "device/commands.hpp"
#include "device/wireless/cancel.hpp"
#include "fixture.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using wireless::MdnsKind;
using wireless::MdnsService;
using wltest::make_device;

class Pairing : public wltest::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        seed({});
        live = {"10.0.0.2:41000"};
        mdns_script = {std::vector<MdnsService>{{"10.0.0.2", 41000, MdnsKind::Connect}}};
    }
    app::CommandResult pair(const std::string& address, const std::string& code = "123456",
                            json alias = nullptr) {
        return device::cmd_pair_wireless(
            handle, json{{"address", address}, {"code", code}, {"alias", alias}});
    }
    app::CommandResult join(const std::string& ip, std::uint16_t port, json alias = nullptr) {
        return device::cmd_join_wireless(handle,
                                         json{{"ip", ip}, {"port", port}, {"alias", alias}});
    }
    static std::string code_of(const app::CommandResult& r) {
        if (r) return "ok";
        if (app::page_value(r.error()).is_string())
            return app::page_value(r.error()).get<std::string>();
        std::string s = app::page_value(r.error())["code"].get<std::string>();
        if (app::page_value(r.error()).contains("detail"))
            s += "/" + app::page_value(r.error())["detail"].get<std::string>();
        return s;
    }
};

TEST_F(Pairing, AddressAndCodeChecksInOrder) {
    struct Case {
        const char* address;
        const char* code;
        const char* want;
    } cases[] = {
        {"192.168.1.20:0", "1", "wireless.addressInvalid"},
        {"192.168.1.20:abc", "1", "wireless.addressInvalid"},
        {":37123", "1", "wireless.addressInvalid"},
        {"   ", "  ", "wireless.addressInvalid"},
        {"192.168.1.20:37123", " \t", "wireless.codeRequired"},
    };
    for (const auto& c : cases) {
        rec.take_calls();
        EXPECT_EQ(code_of(pair(c.address, c.code)), c.want) << c.address;
        EXPECT_EQ(rec.take_calls(), std::vector<std::string>{"environment_dir"})
            << "adb is not run";
    }
    env_error =
        ui_message::UserError::make("session.environmentNotReady").with_detail("scrcpy、adb");
    EXPECT_EQ(code_of(pair("", "")), "session.environmentNotReady/scrcpy、adb")
        << "the folder is checked first";
    EXPECT_EQ(code_of(join("10.0.0.2", 5555)), "session.environmentNotReady/scrcpy、adb");
}

TEST_F(Pairing, TargetsOfTheAddressTable) {
    struct Case {
        const char* address;
        const char* target;
    } cases[] = {
        {"192.168.1.20:37123", "192.168.1.20:37123"},
        {"192.168.1.20", "192.168.1.20:5555"},
        {"[fe80::1]:37123", "[fe80::1]:37123"},
    };
    for (const auto& c : cases) {
        rec.take_calls();
        pair_result = std::unexpected(std::string("stop here"));
        (void)pair(c.address, " 123456 ");
        auto calls = rec.take_calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1],
                  "run:/opt/fake-scrcpy/adb [pair] [" + std::string(c.target) + "] [123456] t=10");
    }
}

TEST_F(Pairing, SuccessMarker) {
    struct Case {
        std::expected<std::string, std::string> out;
        const char* want;
    } cases[] = {
        {std::string("Successfully paired to 10.0.0.2:40000 [guid=adb-X]\n"), "ok"},
        {std::string("SUCCESSFULLY PAIRED"), "ok"},
        {std::string("  Failed: Wrong password or connection was dropped.\n"),
         "wireless.pairFailed/Failed: Wrong password or connection was dropped."},
        {std::string(" \n"), "wireless.pairFailed/配对失败（adb 未给出原因）"},
        {std::unexpected(std::string("探测超时（超过 10 秒）")),
         "wireless.pairFailed/探测超时（超过 10 秒）"},
    };
    for (const auto& c : cases) {
        seed({});
        pair_result = c.out;
        EXPECT_EQ(code_of(pair("10.0.0.2:40000")), c.want);
    }
}

TEST_F(Pairing, ResolvesTheLowestConnectPortAndStopsEarly) {
    mdns_script = {
        std::vector<MdnsService>{{"10.0.0.2", 40000, MdnsKind::Pairing}},
        std::vector<MdnsService>{{"10.0.0.2", 42000, MdnsKind::Connect},
                                 {"10.0.0.2", 41000, MdnsKind::Connect},
                                 {"10.0.0.9", 1000, MdnsKind::Connect}},
        std::vector<MdnsService>{{"10.0.0.2", 1, MdnsKind::Connect}},
    };
    wireless::Timing t = wireless::timing();
    t.pair_resolve_window = std::chrono::seconds(30);
    wireless::set_timing(t);
    auto r = pair("10.0.0.2:40000", "123456", "  ");
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ(mdns_calls, 2) << "the resolution ends with the first query that sees the port";
    EXPECT_EQ((*r)["connectionId"], "10.0.0.2:41000");
    EXPECT_EQ((*r)["alias"], "Pixel 8") << "a blank alias names the device by its model";
    auto logs = rec.log_lines();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0], "INFO device: 无线配对成功：10.0.0.2:40000");
    EXPECT_EQ(logs[1], "INFO device: 配对设备的连接端口已解析：10.0.0.2:41000");
    EXPECT_TRUE(logs[2].starts_with(
        "INFO device: 无线设备已登记：「Pixel 8」（连接标识 10.0.0.2:41000，id dev-"));
}

TEST_F(Pairing, UnresolvedPort) {
    struct Case {
        const char* address;
        std::deque<wireless::MdnsResult> script;
        const char* want;
    } cases[] = {
        {"192.168.001.020:40000",
         {std::vector<MdnsService>{{"192.168.1.20", 41000, MdnsKind::Connect}}},
         "wireless.portUnresolved/未能解析出 192.168.001.020 "
         "的连接端口：设备可能已关闭无线调试，或网络收不到多播"},
        {"[fe80::1]:40000",
         {std::vector<MdnsService>{}},
         "wireless.portUnresolved/未能解析出 fe80::1 "
         "的连接端口：设备可能已关闭无线调试，或网络收不到多播"},
        {"10.0.0.2:40000",
         {std::unexpected(std::string("a")), std::unexpected(std::string("adb 服务端不可用"))},
         "wireless.portUnresolved/adb 服务端不可用"},
    };
    for (const auto& c : cases) {
        mdns_script = c.script;
        EXPECT_EQ(code_of(pair(c.address)), c.want) << c.address;
    }
    EXPECT_TRUE(memory().devices.empty());
}

TEST_F(Pairing, CancelEndsTheResolution) {
    wireless::Timing t = wireless::timing();
    t.pair_resolve_window = std::chrono::seconds(30);
    wireless::set_timing(t);
    mdns_script = {std::vector<MdnsService>{}};
    ops.mdns_query = [this](const app::AppHandle&) -> wireless::MdnsResult {
        if (++mdns_calls == 3) wireless::SCAN_CANCELLED.store(true);
        return std::unexpected(std::string("down"));
    };
    reinstall_ops();
    EXPECT_EQ(code_of(pair("10.0.0.2:40000")),
              "wireless.portUnresolved/未能解析出 10.0.0.2 "
              "的连接端口：设备可能已关闭无线调试，或网络收不到多播");
    EXPECT_EQ(mdns_calls, 3);
}

TEST_F(Pairing, ConnectVerification) {
    struct Case {
        const char* name;
        std::expected<std::string, std::string> connect;
        std::set<std::string> live;
        std::optional<std::string> live_error;
        const char* want;
    } cases[] = {
        {"connect fails",
         std::unexpected(std::string("adb 退出码 exit status: 1")),
         {},
         std::nullopt,
         "wireless.connectFailed/adb 退出码 exit status: 1"},
        {"exit 0 but not ready",
         std::string(" failed to connect to 10.0.0.2:5555\n"),
         {"10.0.0.3:5555"},
         std::nullopt,
         "wireless.connectFailed/failed to connect to 10.0.0.2:5555"},
        {"exit 0, silent, not ready",
         std::string("\n"),
         {},
         std::nullopt,
         "wireless.connectFailed/设备仍不可达"},
        {"ready list unavailable",
         std::string("connected"),
         {},
         std::string("no adb"),
         "wireless.connectFailed/connected"},
        {"ready", std::string("connected to 10.0.0.2:5555"), {"10.0.0.2:5555"}, std::nullopt, "ok"},
    };
    for (const auto& c : cases) {
        seed({});
        connect_results["10.0.0.2:5555"] = c.connect;
        live = c.live;
        live_error = c.live_error;
        rec.take_calls();
        EXPECT_EQ(code_of(join(" 10.0.0.2 ", 5555)), c.want) << c.name;
        auto calls = rec.take_calls();
        if (c.connect) {
            std::vector<std::string> head(calls.begin(), calls.begin() + 5);
            EXPECT_EQ(head,
                      (std::vector<std::string>{"environment_dir", "connect:10.0.0.2:5555",
                                                "refresh_probe", "publish_status", "live_devices"}))
                << c.name;
        }
        EXPECT_EQ(memory().devices.size(), std::string(c.want) == "ok" ? 1u : 0u) << c.name;
    }
}

TEST_F(Pairing, AliasOfANewDevice) {
    struct Case {
        json alias;
        std::expected<std::string, std::string> model;
        const char* want;
    } cases[] = {
        {" Living room ", std::string("Pixel 8"), "Living room"},
        {"   ", std::string("  Pixel 8 \n"), "Pixel 8"},
        {nullptr, std::string(" \n"), "10.0.0.2"},
        {nullptr, std::unexpected(std::string("closed")), "10.0.0.2"},
    };
    live = {"10.0.0.2:5555"};
    for (const auto& c : cases) {
        seed({});
        model_result = c.model;
        rec.take_calls();
        auto r = join("10.0.0.2", 5555, c.alias);
        ASSERT_TRUE(r) << r.error().dump();
        EXPECT_EQ((*r)["alias"], c.want);
        const auto cfg = memory();
        ASSERT_EQ(cfg.devices.size(), 1u);
        EXPECT_EQ(cfg.devices[0].alias, c.want);
        EXPECT_EQ(cfg.devices[0].kind, "wifi");
        EXPECT_EQ(cfg.devices[0].port, 5555);
        EXPECT_EQ(cfg.deviceList.manualOrder, std::vector<std::string>{cfg.devices[0].id});
        EXPECT_EQ(cfg.deviceList.revision, 1u);
        EXPECT_EQ((*r)["deviceId"], cfg.devices[0].id);
        auto calls = rec.take_calls();
        EXPECT_EQ(calls[5],
                  "run:/opt/fake-scrcpy/adb [-s] [10.0.0.2:5555] [shell] [getprop "
                  "ro.product.model] t=10");
        EXPECT_EQ(calls.back(), "publish_status");
        // What memory holds is what the file holds.
        auto loaded = config::load_config_from(config_file());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->devices, cfg.devices);
    }
}

TEST_F(Pairing, JoinOfASavedAddress) {
    struct Case {
        const char* name;
        std::vector<config::Device> saved;
        std::uint16_t port;
        const char* want;  // "ok" or the error
        std::vector<std::uint16_t> ports_after;
        std::uint64_t revision_after;
    } cases[] = {
        {"new port",
         {make_device("a", "wifi", " 10.0.0.2 ", 5555, "", "TV")},
         41000,
         "ok",
         {41000},
         6},
        {"same port",
         {make_device("a", "wifi", "10.0.0.2", 41000, "", "TV")},
         41000,
         "ok",
         {41000},
         5},
        {"first of two",
         {make_device("a", "wifi", "10.0.0.2", 5555, "", "TV"),
          make_device("b", "wifi", "10.0.0.2", 6000)},
         41000,
         "ok",
         {41000, 6000},
         6},
        {"would duplicate the second",
         {make_device("a", "wifi", "10.0.0.2", 5555, "", "TV"),
          make_device("b", "wifi", "10.0.0.2", 41000)},
         41000,
         "device.invalid/连接标识 10.0.0.2:41000 已被其他设备使用",
         {5555, 41000},
         5},
        {"would duplicate a usb serial",
         {make_device("a", "wifi", "10.0.0.2", 5555, "", "TV"),
          make_device("u", "usb", "", 0, "10.0.0.2:41000")},
         41000,
         "device.invalid/连接标识 10.0.0.2:41000 已被其他设备使用",
         {5555, 0},
         5},
        {"a usb serial of a new address",
         {make_device("u", "usb", "", 0, "10.0.0.2:41000")},
         41000,
         "device.invalid/连接标识 10.0.0.2:41000 已被其他设备使用",
         {0},
         5},
    };
    live = {"10.0.0.2:41000"};
    for (const auto& c : cases) {
        seed(c.saved, 5);
        auto r = join("10.0.0.2", c.port, "ignored");
        EXPECT_EQ(code_of(r), c.want) << c.name;
        const auto cfg = memory();
        std::vector<std::uint16_t> ports;
        for (const auto& d : cfg.devices) ports.push_back(d.port);
        EXPECT_EQ(ports, c.ports_after) << c.name;
        EXPECT_EQ(cfg.deviceList.revision, c.revision_after) << c.name;
        if (r) {
            EXPECT_EQ(r->dump(), R"({"deviceId":"a","alias":"TV","connectionId":"10.0.0.2:41000"})")
                << c.name;
            EXPECT_EQ(cfg.devices[0].alias, "TV") << "the request's alias is ignored";
            EXPECT_EQ(rec.log_lines().back(),
                      "INFO device: 无线设备端口已更新：「TV」→ 10.0.0.2:41000");
        }
    }
}

TEST_F(Pairing, FailedSaveLeavesMemoryButAdbStaysConnected) {
    seed({make_device("a", "wifi", "10.0.0.2", 5555)}, 3);
    const auto before = memory();
    live = {"10.0.0.2:41000"};
    fail_writes();
    rec.take_calls();
    auto r = join("10.0.0.2", 41000);
    ASSERT_FALSE(r);
    EXPECT_EQ(app::page_value(r.error())["code"], "config.saveFailed");
    EXPECT_EQ(memory(), before);
    auto calls = rec.take_calls();
    EXPECT_EQ(calls[1], "connect:10.0.0.2:41000");
    EXPECT_EQ(
        calls.back(),
        "run:/opt/fake-scrcpy/adb [-s] [10.0.0.2:41000] [shell] [getprop ro.product.model] t=10")
        << "no status is published after the failed save";
}

TEST_F(Pairing, Ipv6JoinKeepsTheAddressBracketed) {
    live = {"[fe80::1]:5555"};
    auto r = join("fe80::1", 5555, "phone");
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["connectionId"], "[fe80::1]:5555");
    auto calls = rec.take_calls();
    EXPECT_EQ(calls[1], "connect:[fe80::1]:5555");
    EXPECT_EQ(calls[5],
              "run:/opt/fake-scrcpy/adb [-s] [[fe80::1]:5555] [shell] [getprop ro.product.model] "
              "t=10");
    EXPECT_EQ(memory().devices[0].ip, "fe80::1");
    const std::string id = memory().devices[0].id;
    EXPECT_EQ(rec.log_lines().back(),
              "INFO device: 无线设备已登记：「phone」（连接标识 [fe80::1]:5555，id " + id + "）");

    // The same address on a new port: the saved device moves, and the line names it as adb does.
    live = {"[fe80::1]:6000"};
    r = join(" fe80::1 ", 6000);
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["deviceId"], id);
    EXPECT_EQ((*r)["connectionId"], "[fe80::1]:6000");
    EXPECT_EQ(rec.log_lines().back(), "INFO device: 无线设备端口已更新：「phone」→ [fe80::1]:6000");
    EXPECT_EQ(wireless::adb_target("[fe80::1]", 7), "[fe80::1]:7") << "never bracketed twice";
}

TEST_F(Pairing, RequestArgumentErrors) {
    auto r = device::cmd_pair_wireless(handle, json("10.0.0.2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `request` for command `pair_wireless`: invalid type: string "
              "\"10.0.0.2\", expected struct PairRequest");
    r = device::cmd_join_wireless(handle, json{{"ip", "10.0.0.2"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `request` for command `join_wireless`: missing field `port`");
    EXPECT_TRUE(rec.take_calls().empty());
}

}  // namespace
