#include "device/status.hpp"

#include "device/commands.hpp"
#include "device_fixture.hpp"
#include "runtime/child_process.hpp"

#include <gtest/gtest.h>

using device_tests::DeviceTest;

namespace {

using Set = std::set<std::string>;

struct MergeCase {
    const char* name;
    config::Device device;
    std::optional<Set> ready;
    Set active;
    std::string status;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

config::Device make(std::string kind, std::string serial, std::string ip, std::uint16_t port) {
    config::Device d;
    d.id = "d1";
    d.alias = "phone";
    d.kind = std::move(kind);
    d.serial = std::move(serial);
    d.ip = std::move(ip);
    d.port = port;
    return d;
}

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, StatusWord) {
    const auto& c = GetParam();
    auto merged = device::merge_statuses({c.device}, c.ready, c.active);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.at("d1"), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Merge,
    ::testing::Values(
        MergeCase{"never_probed", make("usb", "R1", "", 0), std::nullopt, {}, "offline"},
        MergeCase{"usb_ready", make("usb", " R1 ", "", 0), Set{"R1"}, {}, "idle"},
        MergeCase{"usb_not_listed", make("usb", "R1", "", 0), Set{"R2"}, {}, "offline"},
        MergeCase{"usb_empty_serial", make("usb", "", "", 0), Set{"", "R9"}, {}, "offline"},
        MergeCase{"wifi_trimmed_ip",
                  make("wifi", "", " 192.168.1.5 ", 5555),
                  Set{"192.168.1.5:5555"},
                  {},
                  "idle"},
        MergeCase{"wifi_under_mdns_name",
                  make("wifi", "", "192.168.1.5", 5555),
                  Set{"adb-R1._adb-tls-connect._tcp"},
                  {},
                  "offline"},
        MergeCase{"running_session_without_probe", make("usb", "R1", "", 0), std::nullopt,
                  Set{"d1"}, "connected"},
        MergeCase{"running_session_wins", make("usb", "R1", "", 0), Set{"R1"}, Set{"d1"},
                  "connected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeList, LaterDuplicateIdOverwrites) {
    auto a = make("usb", "R1", "", 0);
    auto b = make("usb", "R2", "", 0);
    auto merged = device::merge_statuses({a, b}, Set{"R1"}, {});
    EXPECT_EQ(merged.at("d1"), "offline");
}

class Status : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        set_devices({usb("d1", "Pixel", "R1")});
    }
    void probe_ok(Set ready, Set pending = {}) {
        device::store_probe(handle_, device::ProbeList{std::move(ready), std::move(pending)});
    }
    void probe_fail(std::string text) {
        device::store_probe(handle_, std::unexpected(std::move(text)));
    }
};

TEST_F(Status, FirstBuildIsSequenceOneAndOffline) {
    auto [p, changed] = device::build_payload_with_change(handle_);
    EXPECT_TRUE(changed);
    EXPECT_EQ(p.statusSequence, 1u);
    EXPECT_EQ(p.statuses.at("d1"), "offline");
    EXPECT_FALSE(p.probed);
    EXPECT_FALSE(p.stale);
    EXPECT_FALSE(p.error.has_value());
    auto again = device::build_payload_with_change(handle_);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first.statusSequence, 1u);
}

TEST_F(Status, JsonKeysInOrder) {
    probe_fail("boom");
    auto j = device::to_json(device::build_payload(handle_));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"statuses", "stale", "probed", "error", "devices",
                                              "deviceList", "statusSequence"}));
    EXPECT_EQ(j["error"].dump(), R"({"code":"device.statusProbeFailed","detail":"boom"})");
    EXPECT_EQ(
        j["devices"][0].dump(),
        R"({"id":"d1","alias":"Pixel","kind":"usb","serial":"R1","ip":"","port":0,"lastSessionStartedAt":null,"connectionId":"R1"})");
    std::vector<std::string> list_keys;
    for (auto it = j["deviceList"].begin(); it != j["deviceList"].end(); ++it)
        list_keys.push_back(it.key());
    EXPECT_EQ(list_keys,
              (std::vector<std::string>{"sortMode", "directions", "manualOrder", "revision"}));
}

// The sequence moves once per distinct change, and publish_status sends exactly then.
TEST_F(Status, SequenceGrowsOnlyOnChange) {
    struct Step {
        const char* what;
        std::function<void()> change;
        std::uint64_t sequence;
        bool event;
    };
    const std::vector<Step> steps = {
        {"first publish", [] {}, 1, true},
        {"nothing changed", [] {}, 1, false},
        {"probe lists the device", [&] { probe_ok({"R1"}); }, 2, true},
        {"same probe again", [&] { probe_ok({"R1"}); }, 2, false},
        {"probe fails", [&] { probe_fail("无法连接"); }, 3, true},
        {"same failure", [&] { probe_fail("无法连接"); }, 3, false},
        {"another failure", [&] { probe_fail("别的错误"); }, 4, true},
        {"rename only", [&] { state_->config.lock()->devices[0].alias = "Renamed"; }, 5, true},
        {"revision raised", [&] { state_->config.lock()->deviceList.revision = 7; }, 6, true},
        {"recovered, same sets", [&] { probe_ok({"R1"}); }, 7, true},
    };
    std::size_t events = 0;
    for (const auto& s : steps) {
        s.change();
        device::publish_status(handle_);
        auto sent = status_events();
        if (s.event) ++events;
        ASSERT_EQ(sent.size(), events) << s.what;
        EXPECT_EQ(sent.back().payload["statusSequence"], s.sequence) << s.what;
    }
}

TEST_F(Status, FailureAfterSuccessIsStaleAndKeepsStatuses) {
    probe_ok({"R1"});
    EXPECT_EQ(device::build_payload(handle_).statuses.at("d1"), "idle");
    probe_fail("gone");
    auto p = device::build_payload(handle_);
    EXPECT_TRUE(p.probed);
    EXPECT_TRUE(p.stale);
    EXPECT_EQ(p.statuses.at("d1"), "idle");
    ASSERT_TRUE(p.error.has_value());
    EXPECT_EQ(p.error->detail, "gone");
}

TEST_F(Status, ProbeLogsNewFailuresAndRecoveryOnce) {
    probe_fail("A");
    probe_fail("A");
    probe_fail("B");
    probe_ok({"R1"});
    probe_ok({"R1"});
    auto lines = logs();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, "WARN");
    EXPECT_EQ(lines[0].scope, "device");
    EXPECT_EQ(lines[0].message, "连接标识探测失败：A（沿用上一次成功的结果）");
    EXPECT_EQ(lines[1].message, "连接标识探测失败：B（沿用上一次成功的结果）");
    EXPECT_EQ(lines[2].level, "INFO");
    EXPECT_EQ(lines[2].message, "连接标识探测已恢复（此前失败原因：B）");
    auto probe = device::probe_snapshot(*state_);
    EXPECT_FALSE(probe.last_error.has_value());
    EXPECT_EQ(probe.ready, Set{"R1"});
}

TEST_F(Status, FailedProbeKeepsTheSets) {
    probe_ok({"R1"}, {"P1"});
    probe_fail("x");
    auto probe = device::probe_snapshot(*state_);
    EXPECT_EQ(probe.ready, Set{"R1"});
    EXPECT_EQ(probe.pending, Set{"P1"});
    EXPECT_EQ(probe.last_error, "x");
}

// Texts that are not valid UTF-8 (a probe error holding a path, an alias) must not stop the
// event: publishing runs on the status thread.
TEST_F(Status, PublishCarriesTextsThatAreNotValidUtf8) {
    state_->config.lock()->devices[0].alias = "Pixel\xff";
    probe_fail("/opt/scrcpy-\xfe/adb: gone");
    EXPECT_NO_THROW(device::publish_status(handle_));
    auto sent = status_events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["error"]["detail"], "/opt/scrcpy-\xfe/adb: gone");
    EXPECT_EQ(sent[0].payload["devices"][0]["alias"], "Pixel\xff");
}

// The event carries the payload's members in their fixed order, as the reply does.
TEST_F(Status, EventKeepsTheMemberOrder) {
    device::publish_status(handle_);
    auto sent = status_events();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = sent[0].ordered.begin(); it != sent[0].ordered.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"statuses", "stale", "probed", "error", "devices",
                                              "deviceList", "statusSequence"}));
}

TEST_F(Status, GetDeviceStatusRaisesTheSequenceWithoutAnEvent) {
    device::publish_status(handle_);
    probe_ok({"R1"});
    auto reply = device::cmd_get_device_status(handle_);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["statusSequence"], 2u);
    EXPECT_EQ((*reply)["statuses"]["d1"], "idle");
    EXPECT_EQ(status_events().size(), 1u);
    device::publish_status(handle_);
    EXPECT_EQ(status_events().size(), 1u);
}

TEST_F(Status, StatusOfDevice) {
    probe_ok({"R1"});
    EXPECT_EQ(device::status_of_device(handle_, "d1"), "idle");
    EXPECT_EQ(device::status_of_device(handle_, "nope"), std::nullopt);
    session::SessionRecord rec;
    rec.id = "s1";
    rec.device_id = "d1";
    state_->sessions.lock()->emplace(rec.id, rec);
    EXPECT_EQ(device::status_of_device(handle_, "d1"), "connected");
}

TEST_F(Status, RefreshProbeAndLiveDevices) {
    server().set_devices("R1\tdevice\nR2\toffline\n");
    device::refresh_probe(handle_);
    auto probe = device::probe_snapshot(*state_);
    EXPECT_EQ(probe.ready, Set{"R1"});
    EXPECT_EQ(probe.pending, Set{"R2"});
    EXPECT_TRUE(status_events().empty());
    auto live = device::live_devices(handle_);
    ASSERT_TRUE(live.has_value()) << live.error();
    EXPECT_EQ(*live, Set{"R1"});
}

TEST_F(Status, LiveDevicesWithTheServerDown) {
    const auto endpoint = device::server_endpoint();
    const auto refused = "无法连接 adb 服务端（" + endpoint + "）：Connection refused";
    // adb starts but nothing comes up: both errors are reported.
    auto both = device::live_devices(handle_);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error(), refused + "；拉起服务端后仍失败：" + refused);
    // adb missing: the missing-adb text alone.
    std::filesystem::remove(scrcpy_dir_ / "adb");
    auto missing = device::live_devices(handle_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "运行环境内未找到 adb，设备状态暂不可用");
    EXPECT_FALSE(device::probe_snapshot(*state_).ready.has_value());
}

}  // namespace
