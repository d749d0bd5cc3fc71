#include "device/status_thread.hpp"

#include "device/status.hpp"
#include "device_fixture.hpp"
#include "foundation/config_file.hpp"
#include "foundation/fs_atomic.hpp"
#include "runtime/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <thread>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace std::chrono_literals;
using device_tests::DeviceTest;
using tests::FakeAdbServer;

namespace {

using Set = std::set<std::string>;

std::string detail_of(const nlohmann::json& payload) {
    const auto& e = payload["error"];
    return e.is_object() ? e.value("detail", "") : "";
}

// ---- pure decisions ----

struct AdoptCase {
    const char* name;
    std::vector<config::Device> devices;
    Set ready;
    std::size_t pending;
    std::optional<std::string> adopted;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const AdoptCase& c, std::ostream* os) {
    *os << c.name;
}

config::Device dev(std::string id, std::string kind, std::string serial, std::string ip = "",
                   std::uint16_t port = 0) {
    config::Device d;
    d.id = id;
    d.alias = "alias-" + id;
    d.kind = std::move(kind);
    d.serial = std::move(serial);
    d.ip = std::move(ip);
    d.port = port;
    return d;
}

class Adopt : public ::testing::TestWithParam<AdoptCase> {};

TEST_P(Adopt, GivesTheOneUnknownSerialToTheOneBareUsbDevice) {
    const auto& c = GetParam();
    auto devices = c.devices;
    auto got = device::adopt_unknown_serial(devices, c.ready, c.pending);
    EXPECT_EQ(got, c.adopted);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        bool target =
            c.adopted && c.devices[i].kind == "usb" && c.devices[i].connection_id().empty();
        EXPECT_EQ(devices[i].serial, target ? *c.adopted : c.devices[i].serial) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Adopt,
    ::testing::Values(
        AdoptCase{
            "adopts", {dev("a", "usb", ""), dev("b", "usb", "KNOWN")}, {"KNOWN", "NEW"}, 0, "NEW"},
        AdoptCase{"blank_serial_counts_as_none", {dev("a", "usb", "  ")}, {"NEW"}, 0, "NEW"},
        AdoptCase{"pending_blocks", {dev("a", "usb", "")}, {"NEW"}, 1, std::nullopt},
        AdoptCase{
            "two_bare_usb", {dev("a", "usb", ""), dev("b", "usb", "")}, {"NEW"}, 0, std::nullopt},
        AdoptCase{"two_unknown", {dev("a", "usb", "")}, {"NEW1", "NEW2"}, 0, std::nullopt},
        AdoptCase{"network_ids_are_no_candidates",
                  {dev("a", "usb", "")},
                  {"10.0.0.2:5555", "x._adb._tcp"},
                  0,
                  std::nullopt},
        AdoptCase{"wifi_id_is_known",
                  {dev("a", "usb", ""), dev("w", "wifi", "", "10.0.0.2", 5555)},
                  {"10.0.0.2:5555", "NEW"},
                  0,
                  "NEW"},
        AdoptCase{"no_bare_usb", {dev("a", "usb", "KNOWN")}, {"NEW"}, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Repair, ClearsNetworkIdsOfUsbDevicesOnly) {
    std::vector<config::Device> devices = {dev("a", "usb", "192.168.1.9:5555"),
                                           dev("b", "usb", "R1"),
                                           dev("c", "wifi", "10.0.0.1:5555", "10.0.0.1", 5555),
                                           dev("d", "usb", "adb-X._adb-tls-connect._tcp")};
    auto repaired = device::repair_usb_serials(devices);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(repaired, (std::vector<P>{{"alias-a", "192.168.1.9:5555"},
                                        {"alias-d", "adb-X._adb-tls-connect._tcp"}}));
    EXPECT_EQ(devices[0].serial, "");
    EXPECT_EQ(devices[1].serial, "R1");
    EXPECT_EQ(devices[2].serial, "10.0.0.1:5555");
    EXPECT_EQ(devices[3].serial, "");
}

// ---- one device-list frame with the configuration write ----

class DeviceListFrame : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Every write of the configuration file is counted; a failing one stops at its first step.
        fs_atomic::set_fault_hook(
            [this](fs_atomic::Step step, const std::filesystem::path& p) -> std::optional<int> {
                if (step != fs_atomic::Step::CreateTemp) return std::nullopt;
                EXPECT_EQ(p.parent_path(), config_file().parent_path());
                ++saves_;
                if (fail_saves_) return ENOSPC;
                return std::nullopt;
            });
    }
    void TearDown() override {
        fs_atomic::set_fault_hook({});
        DeviceTest::TearDown();
    }
    std::filesystem::path config_file() const {
        return dir_ / "data" / "Panelwright2" / "config.json";
    }
    config::AppConfig saved() {
        auto cfg = config::load_config_from(config_file());
        EXPECT_TRUE(cfg.has_value());
        return cfg.value_or(config::AppConfig{});
    }
    int saves_ = 0;
    bool fail_saves_ = false;
};

TEST_F(DeviceListFrame, AdoptionIsSavedWithTheRevisionRaised) {
    set_devices({usb("d1", "Pixel", "")});
    state_->config.lock()->deviceList.revision = 4;
    device::process_device_list(handle_, "NEWSERIAL\tdevice\n");
    ASSERT_EQ(saves_, 1);
    auto cfg = state_->config.copy();
    EXPECT_EQ(cfg.devices[0].serial, "NEWSERIAL");
    EXPECT_EQ(cfg.deviceList.revision, 5u);
    EXPECT_EQ(saved(), cfg);
    auto lines = logs();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, "探测补全连接标识：「Pixel」→ NEWSERIAL");
    auto events = status_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["statuses"]["d1"], "idle");
    EXPECT_EQ(events[0].payload["deviceList"]["revision"], 5);
    // Nothing left to do: the next identical list writes nothing.
    device::process_device_list(handle_, "NEWSERIAL\tdevice\n");
    EXPECT_EQ(saves_, 1);
}

TEST_F(DeviceListFrame, RepairIsLoggedAndAFailedSaveKeepsMemoryAndRetries) {
    set_devices({usb("d1", "Pixel", "192.168.1.9:5555")});
    fail_saves_ = true;
    device::process_device_list(handle_, "");
    ASSERT_EQ(saves_, 1);
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_EQ(state_->config.copy().devices[0].serial, "192.168.1.9:5555");
    auto lines = logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "清除 USB 设备「Pixel」上的无线连接标识：192.168.1.9:5555");

    fail_saves_ = false;
    device::process_device_list(handle_, "");
    ASSERT_EQ(saves_, 2);
    EXPECT_EQ(saved().devices[0].serial, "");
    EXPECT_EQ(state_->config.copy().devices[0].serial, "");
    EXPECT_EQ(state_->config.copy().deviceList.revision, 1u);
}

TEST_F(DeviceListFrame, NoDataRootMeansNoWrite) {
    set_devices({usb("d1", "Pixel", "")});
    shell_->set_data_dir(std::nullopt);
    device::process_device_list(handle_, "NEW\tdevice\n");
    EXPECT_EQ(saves_, 0);
    EXPECT_EQ(state_->config.copy().devices[0].serial, "");
    EXPECT_EQ(status_events().size(), 1u);
}

// ---- housekeeping ----

class Housekeeping : public DeviceTest {
  protected:
    session::SessionRecord add_session(const std::string& device_id, std::vector<std::string> sh) {
        session::SessionRecord rec;
        rec.id = device_id + "#1@1";
        rec.device_id = device_id;
        rec.alias = "Pixel";
        auto child = runtime::ChildProcess::spawn({.program = "/bin/sh", .args = std::move(sh)});
        EXPECT_TRUE(child.has_value());
        rec.child->process = std::make_shared<runtime::ChildProcess>(std::move(*child));
        rec.pid = static_cast<std::uint32_t>(rec.child->process->pid());
        state_->sessions.lock()->emplace(rec.id, rec);
        return rec;
    }
    void record_order() {
        upcalls_.request_reconcile = [this](const app::AppHandle&) {
            order_.push_back("reconcile");
        };
        auto publish = upcalls_.publish_sessions;
        upcalls_.publish_sessions = [this, publish](const app::AppHandle& h) {
            order_.push_back("sessions:" + std::to_string(status_events().size()));
            publish(h);
        };
        install_upcalls();
    }
    std::vector<std::string> order_;
};

TEST_F(Housekeeping, RecordsExitsThenReconcilesAndPublishes) {
    set_devices({usb("d1", "Pixel", "R1"), usb("d2", "Other", "R2")});
    record_order();
    device::publish_status(handle_);
    auto ended = add_session("d1", {"-c", "exit 3"});
    auto killed = add_session("d2", {"-c", "kill -9 $$"});
    ended.child->process->wait_for(5s);
    killed.child->process->wait_for(5s);
    // wait_for reaped them; housekeeping must still see the recorded status through try_wait.
    EXPECT_TRUE(device::housekeeping(handle_));
    EXPECT_EQ(ended.recorded_exit(), 3);
    EXPECT_EQ(killed.recorded_exit(), -1);
    EXPECT_EQ(order_, (std::vector<std::string>{"reconcile", "sessions:1"}));
    EXPECT_EQ(shell_->events_named("session-changed").size(), 1u);
    EXPECT_EQ(status_events().size(), 1u);  // both devices were offline and stay offline
    EXPECT_FALSE(device::housekeeping(handle_));
    EXPECT_EQ(order_.size(), 2u);
}

TEST_F(Housekeeping, RunningChildChangesNothing) {
    set_devices({usb("d1", "Pixel", "R1")});
    record_order();
    auto rec = add_session("d1", {"-c", "sleep 30"});
    EXPECT_FALSE(device::housekeeping(handle_));
    EXPECT_TRUE(rec.running());
    EXPECT_TRUE(order_.empty());
    rec.child->process->kill(SIGKILL);
    rec.child->process->wait();
}

// ---- the thread against the fake server ----

class Thread : public DeviceTest {
  protected:
    void TearDown() override {
        thread_.reset();
        DeviceTest::TearDown();
    }
    // The fake server starts (and sets ADB_SERVER_SOCKET) before the thread does: a setenv
    // while the thread reads the variable is a data race, and a thread that read it first
    // would dial the wrong server.
    void start() {
        server();
        thread_ = std::make_unique<device::StatusThread>(handle_);
    }
    // Waits for a "device-status" payload that satisfies `pred`.
    bool wait_status(const std::function<bool(const nlohmann::json&)>& pred,
                     std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : status_events())
                if (pred(e.payload)) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    std::unique_ptr<device::StatusThread> thread_;
};

TEST_F(Thread, FirstDeviceListMakesTheDeviceIdle) {
    set_devices({usb("d1", "Pixel", "R1")});
    server().set_devices("R1\tdevice\n");
    start();
    ASSERT_TRUE(wait_status(
        [](const auto& p) { return p["probed"] == true && p["statuses"]["d1"] == "idle"; }));
    auto reqs = server().requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0], "host:version");
    EXPECT_EQ(reqs[1], "host:track-devices");

    server().push_devices("R1\tunauthorized\n");
    ASSERT_TRUE(wait_status(
        [](const auto& p) { return p["statuses"]["d1"] == "offline" && p["probed"] == true; }));
    EXPECT_EQ(device::probe_snapshot(*state_).pending, Set{"R1"});
}

TEST_F(Thread, SplitAndBatchedFramesAreAllProcessed) {
    set_devices({usb("d1", "Pixel", "R1"), usb("d2", "Tab", "R2")});
    start();
    ASSERT_TRUE(server().wait_trackers(1, 5000));
    auto a = FakeAdbServer::frame("R1\tdevice\n");
    auto b = FakeAdbServer::frame("R1\tdevice\nR2\tdevice\n");
    server().push_raw(a + b.substr(0, 3));
    std::this_thread::sleep_for(30ms);
    server().push_raw(b.substr(3));
    ASSERT_TRUE(wait_status([](const auto& p) { return p["statuses"]["d2"] == "idle"; }));
}

TEST_F(Thread, BackOffGrowsAndRepeatsLogNothing) {
    // Shared with the handler: the server's last connection may still be served after the test
    // body's locals are gone.
    struct Attempts {
        std::mutex mu;
        std::vector<std::chrono::steady_clock::time_point> at;
    };
    auto seen = std::make_shared<Attempts>();
    server().on("host:version", [seen](FakeAdbServer::Conn& c) {
        {
            std::lock_guard lk(seen->mu);
            seen->at.push_back(std::chrono::steady_clock::now());
        }
        c.send(FakeAdbServer::fail("nope"));
    });
    start();
    ASSERT_TRUE(server().wait_connections(7, 10000));
    thread_.reset();
    const auto t = device::timing();
    std::lock_guard lk(seen->mu);
    const auto& attempts = seen->at;
    // Gaps follow the back-off steps, the last one repeating: each at least its step (so the
    // delays grow), and not wildly beyond it.
    const std::chrono::milliseconds steps[] = {t.backoff[0], t.backoff[1], t.backoff[2],
                                               t.backoff[3], t.backoff[4], t.backoff[4]};
    for (std::size_t i = 0; i + 1 < attempts.size() && i < 6; ++i) {
        auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i + 1] - attempts[i]);
        EXPECT_GE(gap, steps[i]) << i;
        EXPECT_LT(gap, steps[i] + 1s) << i;
    }
    auto warns = logs();
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].message,
              "连接标识探测失败：adb 服务端拒绝了请求：nope（沿用上一次成功的结果）");
    auto events = status_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["error"]["detail"], "adb 服务端拒绝了请求：nope");
    EXPECT_EQ(events[0].payload["probed"], false);
    EXPECT_EQ(events[0].payload["stale"], false);
}

struct VersionCase {
    const char* name;
    std::string version;
    std::string error;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class Version : public Thread, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(Version, RejectsOldOrUnreadable) {
    server().set_version(GetParam().version);
    start();
    ASSERT_TRUE(wait_status([&](const auto& p) { return !p["error"].is_null(); }));
    EXPECT_EQ(device::probe_snapshot(*state_).last_error, GetParam().error);
    for (const auto& r : server().requests()) EXPECT_NE(r, "host:track-devices");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Version,
    ::testing::Values(VersionCase{"too_old", "001e", "adb 服务端协议版本过旧（001e）"},
                      VersionCase{"unreadable", " 0x29\n",
                                  "adb 服务端返回的协议版本无法解析：\"0x29\""},
                      VersionCase{"empty", "", "adb 服务端返回的协议版本无法解析：\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Thread, AcceptsTheLowestVersionWithBlanks) {
    set_devices({usb("d1", "Pixel", "R1")});
    server().set_version(" 001f\n");
    server().set_devices("R1\tdevice\n");
    start();
    EXPECT_TRUE(wait_status([](const auto& p) { return p["statuses"]["d1"] == "idle"; }));
}

TEST_F(Thread, ClosedStreamIsStaleThenReconnects) {
    set_devices({usb("d1", "Pixel", "R1")});
    server().set_devices("R1\tdevice\n");
    start();
    ASSERT_TRUE(wait_status([](const auto& p) { return p["statuses"]["d1"] == "idle"; }));
    ASSERT_TRUE(server().wait_trackers(1, 5000));
    const auto before = server().connections();
    server().close_all();
    ASSERT_TRUE(wait_status([](const auto& p) {
        return p["stale"] == true && detail_of(p) == "adb 服务端关闭了订阅连接" &&
               p["statuses"]["d1"] == "idle";
    }));
    // The next attempt (version check and tracking) clears the error again.
    ASSERT_TRUE(server().wait_connections(before + 2, 5000));
    EXPECT_TRUE(wait_status([](const auto& p) {
        return p["stale"] == false && p["error"].is_null() && p["probed"] == true;
    }));
}

TEST_F(Thread, CloseMidFrameReportsTheBrokenTail) {
    start();
    ASSERT_TRUE(server().wait_trackers(1, 5000));
    server().push_raw("0010abc");
    std::this_thread::sleep_for(50ms);
    server().close_all();
    EXPECT_TRUE(wait_status(
        [](const auto& p) { return detail_of(p) == "连接在帧中途结束（已读 7 字节）"; }));
}

TEST_F(Thread, BadFrameHeaderFails) {
    start();
    ASSERT_TRUE(server().wait_trackers(1, 5000));
    server().push_raw("zzzz");
    EXPECT_TRUE(wait_status(
        [](const auto& p) { return detail_of(p) == "adb 服务端返回了无法解析的帧长度"; }));
}

TEST_F(Thread, InstallPauseClosesTrackingQuietlyAndResumesAtOnce) {
    set_devices({usb("d1", "Pixel", "R1")});
    server().set_devices("R1\tdevice\n");
    start();
    ASSERT_TRUE(wait_status([](const auto& p) { return p["statuses"]["d1"] == "idle"; }));
    ASSERT_TRUE(server().wait_trackers(1, 5000));

    *state_->install_ctl.lock() = std::make_shared<download::InstallCtl>();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server().trackers() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(server().trackers(), 0u);
    const auto during = server().connections();
    const auto events = status_events().size();
    // No adb traffic and no housekeeping while the install runs.
    auto rec_child = runtime::ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "exit 0"}});
    ASSERT_TRUE(rec_child.has_value());
    session::SessionRecord rec;
    rec.id = "d1#1@1";
    rec.device_id = "d1";
    rec.child->process = std::make_shared<runtime::ChildProcess>(std::move(*rec_child));
    state_->sessions.lock()->emplace(rec.id, rec);
    // Ten ticks of the pause pass without adb traffic or housekeeping.
    const auto paused = thread_->paused_ticks();
    ASSERT_TRUE(tests::eventually([&] { return thread_->paused_ticks() >= paused + 10; }, 10s));
    EXPECT_EQ(server().connections(), during);
    EXPECT_TRUE(rec.running());
    EXPECT_FALSE(device::probe_snapshot(*state_).last_error.has_value());

    state_->install_ctl.lock()->reset();
    ASSERT_TRUE(server().wait_trackers(1, 5000));
    // Resumed without a back-off delay, and housekeeping runs again.
    deadline = std::chrono::steady_clock::now() + 5s;
    while (rec.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(rec.recorded_exit(), 0);
    EXPECT_GE(status_events().size(), events);
}

TEST_F(Thread, HousekeepingReapsARealChildWithinATick) {
    set_devices({usb("d1", "Pixel", "R1")});
    server().set_devices("R1\tdevice\n");
    start();
    ASSERT_TRUE(wait_status([](const auto& p) { return p["statuses"]["d1"] == "idle"; }));
    auto child =
        runtime::ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "sleep 0.05; exit 7"}});
    ASSERT_TRUE(child.has_value());
    session::SessionRecord rec;
    rec.id = "d1#1@1";
    rec.device_id = "d1";
    rec.child->process = std::make_shared<runtime::ChildProcess>(std::move(*child));
    state_->sessions.lock()->emplace(rec.id, rec);
    device::publish_status(handle_);
    ASSERT_TRUE(wait_status([](const auto& p) { return p["statuses"]["d1"] == "connected"; }));
    ASSERT_TRUE(shell_->wait_for_event("session-changed", 1, 5s));
    EXPECT_EQ(rec.recorded_exit(), 7);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (status_events().back().payload["statuses"]["d1"] != "idle" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(status_events().back().payload["statuses"]["d1"], "idle");
}

TEST_F(Thread, StopEndsTheThreadPromptly) {
    server();
    start();
    ASSERT_TRUE(server().wait_trackers(1, 5000));
    auto begin = std::chrono::steady_clock::now();
    thread_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server().trackers() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(server().trackers(), 0u);
}

}  // namespace

namespace {}  // namespace

namespace {

// A server that never answers the version request must not keep stop() waiting for the 5 s
// status deadline.
TEST_F(DeviceTest, StopWakesAVersionCheckInProgress) {
    auto t = device::timing();
    t.status_deadline = 30s;
    device::set_timing(t);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    server().on("host:version", [asked](FakeAdbServer::Conn& c) {
        *asked = true;
        c.hold();
    });
    auto thread = std::make_unique<device::StatusThread>(handle_);
    // The check is under way: the server holds the request in its hand.
    ASSERT_TRUE(tests::eventually([&] { return asked->load(); }, 5s));
    auto begin = std::chrono::steady_clock::now();
    thread.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_TRUE(status_events().empty());
}

}  // namespace
