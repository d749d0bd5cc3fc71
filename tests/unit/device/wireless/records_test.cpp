#include "device/wireless/records.hpp"
#include "device/wireless/pairing.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using wireless::MdnsKind;
using wireless::MdnsService;

config::Device dev(std::string id, std::string kind, std::string ip, std::uint16_t port,
                   std::string serial = "") {
    config::Device d;
    d.id = std::move(id);
    d.alias = d.id;
    d.kind = std::move(kind);
    d.ip = std::move(ip);
    d.port = port;
    d.serial = std::move(serial);
    return d;
}

TEST(ToDiscovered, RegisteredByTrimmedWifiAddressOnly) {
    std::vector<config::Device> saved = {
        dev("a", "wifi", " 192.168.1.20 ", 5555), dev("b", "usb", "", 0, "192.168.1.30:37123"),
        dev("c", "Wifi", "192.168.1.40", 5555),  // kind compared exactly
    };
    std::vector<MdnsService> services = {{"192.168.1.20", 37123, MdnsKind::Connect},
                                         {"192.168.1.30", 37123, MdnsKind::Connect},
                                         {"192.168.1.40", 5555, MdnsKind::Legacy},
                                         {"192.168.1.20", 37123, MdnsKind::Legacy}};
    auto out = wireless::to_discovered(saved, services, "mdns");
    ASSERT_EQ(out.size(), 3u) << "Connect and Legacy on one address and port are one device";
    EXPECT_EQ(out[0].connectionId, "192.168.1.20:37123");
    EXPECT_TRUE(out[0].registered);
    EXPECT_FALSE(out[1].registered) << "a USB serial never counts";
    EXPECT_FALSE(out[2].registered);
    EXPECT_EQ(out[0].source, "mdns");
}

TEST(ToDiscovered, TextOrderThenPort) {
    std::vector<MdnsService> services = {{"192.168.1.9", 5555, MdnsKind::Legacy},
                                         {"192.168.1.10", 6000, MdnsKind::Legacy},
                                         {"192.168.1.10", 5555, MdnsKind::Legacy}};
    auto out = wireless::to_discovered(std::vector<config::Device>{}, services, "sweep");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].connectionId, "192.168.1.10:5555");
    EXPECT_EQ(out[1].connectionId, "192.168.1.10:6000");
    EXPECT_EQ(out[2].connectionId, "192.168.1.9:5555");
    EXPECT_EQ(
        wireless::to_json(out[0]).dump(),
        R"({"ip":"192.168.1.10","port":5555,"connectionId":"192.168.1.10:5555","registered":false,"source":"sweep"})");
}

TEST(RequestReaders, PairRequest) {
    struct Case {
        const char* name;
        json in;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"object", json{{"address", "1.2.3.4:5"}, {"code", "123456"}, {"alias", nullptr}, {"x", 1}},
         nullptr},
        {"array without alias", json::array({"1.2.3.4:5", "123456"}), nullptr},
        {"array with alias", json::array({"1.2.3.4:5", "123456", "Pixel"}), nullptr},
        {"missing code", json{{"address", "a"}}, "missing field `code`"},
        {"code a number", json{{"address", "a"}, {"code", 123456}},
         "invalid type: integer `123456`, expected a string"},
        {"alias a boolean", json{{"address", "a"}, {"code", "1"}, {"alias", true}},
         "invalid type: boolean `true`, expected a string"},
        {"a text", json("1.2.3.4"),
         "invalid type: string \"1.2.3.4\", expected struct PairRequest"},
        {"null", json(nullptr), "invalid type: null, expected struct PairRequest"},
        // Shown in the debug form, and a text that is not UTF-8 is named, never thrown over.
        {"a text with a control and a broken byte", json("a\x01\xFF"),
         "invalid type: string \"a\\u{1}\xFF\", expected struct PairRequest"},
        {"short array", json::array({"a"}),
         "invalid length 1, expected struct PairRequest with 3 elements"},
        {"long array", json::array({"a", "b", "c", "d"}),
         "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = wireless::read_pair_request(c.in);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        }
    }
    auto r = wireless::read_pair_request(json::array({"1.2.3.4:5", "123456", "Pixel"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->alias, "Pixel");
}

TEST(RequestReaders, JoinRequest) {
    struct Case {
        const char* name;
        json in;
        const char* error;
    } cases[] = {
        {"object", json{{"ip", "10.0.0.2"}, {"port", 5555}}, nullptr},
        {"array", json::array({"10.0.0.2", 5555, "tv"}), nullptr},
        {"port too big", json{{"ip", "a"}, {"port", 65536}},
         "invalid value: integer `65536`, expected u16"},
        {"port negative", json{{"ip", "a"}, {"port", -1}},
         "invalid value: integer `-1`, expected u16"},
        {"port fraction", json{{"ip", "a"}, {"port", 1.5}},
         "invalid type: floating point `1.5`, expected u16"},
        {"port whole float", json{{"ip", "a"}, {"port", 5555.0}},
         "invalid type: floating point `5555.0`, expected u16"},
        {"port large float", json{{"ip", "a"}, {"port", 1e20}},
         "invalid type: floating point `1e20`, expected u16"},
        {"port text", json{{"ip", "a"}, {"port", "5555"}},
         "invalid type: string \"5555\", expected u16"},
        {"missing ip", json{{"port", 1}}, "missing field `ip`"},
        {"number", json(5), "invalid type: integer `5`, expected struct JoinRequest"},
    };
    for (const auto& c : cases) {
        auto r = wireless::read_join_request(c.in);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        }
    }
}

TEST(PairAddress, Table) {
    struct Case {
        const char* in;
        const char* host;  // nullptr: refused
        std::uint16_t port;
        const char* target;
    } cases[] = {
        {"192.168.1.20:37123", "192.168.1.20", 37123, "192.168.1.20:37123"},
        {" 192.168.1.20 ", "192.168.1.20", 5555, "192.168.1.20:5555"},
        {"[fe80::1]:37123", "fe80::1", 37123, "[fe80::1]:37123"},
        {"[[fe80::1]] : 40000", "fe80::1", 40000, "[fe80::1]:40000"},
        {"host.local:1", "host.local", 1, "host.local:1"},
        {"192.168.1.20:0", nullptr, 0, nullptr},
        {"192.168.1.20:abc", nullptr, 0, nullptr},
        {"192.168.1.20:65536", nullptr, 0, nullptr},
        {":37123", nullptr, 0, nullptr},
        {"[]:37123", nullptr, 0, nullptr},
        {"   ", nullptr, 0, nullptr},
        {"", nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        auto a = wireless::parse_pair_address(c.in);
        if (!c.host) {
            EXPECT_FALSE(a) << c.in;
            continue;
        }
        ASSERT_TRUE(a) << c.in;
        EXPECT_EQ(a->host, c.host) << c.in;
        EXPECT_EQ(a->port, c.port) << c.in;
        EXPECT_EQ(wireless::adb_target(a->host, a->port), c.target) << c.in;
    }
}

TEST(AdbTarget, BracketsIpv6Once) {
    EXPECT_EQ(wireless::adb_target("192.168.1.20", 5555), "192.168.1.20:5555");
    EXPECT_EQ(wireless::adb_target("fe80::1", 5555), "[fe80::1]:5555");
    EXPECT_EQ(wireless::adb_target("[fe80::1]", 5555), "[fe80::1]:5555");
    EXPECT_EQ(wireless::adb_target("host.local", 1), "host.local:1");
}

TEST(PickConnectPort, LowestNonPairingOfTheExactAddress) {
    std::vector<MdnsService> s = {{"192.168.1.20", 41000, MdnsKind::Connect},
                                  {"192.168.1.20", 39000, MdnsKind::Legacy},
                                  {"192.168.1.20", 30000, MdnsKind::Pairing},
                                  {"192.168.1.21", 1000, MdnsKind::Connect}};
    EXPECT_EQ(wireless::pick_connect_port(s, "192.168.1.20", std::nullopt), 39000);
    EXPECT_EQ(wireless::pick_connect_port(s, "192.168.1.20", 39000), 41000);
    EXPECT_EQ(wireless::pick_connect_port(s, "192.168.001.020", std::nullopt), std::nullopt);
    EXPECT_EQ(wireless::pick_connect_port({{"192.168.1.20", 30000, MdnsKind::Pairing}},
                                          "192.168.1.20", std::nullopt),
              std::nullopt);
}

}  // namespace
