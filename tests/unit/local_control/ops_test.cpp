// The device control operations over a handle with scripted sessions: state mapping, connect,
// disconnect, the error mapping and the per-device locks.
#include "device/status.hpp"
#include "local_control/device_control.hpp"
#include "support/devices.hpp"
#include "support/fake_sessions.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using local_control::ControlError;
using local_control::DeviceControlService;
using local_control::DeviceLocks;
using local_control::dto::ExternalActionResult;
using local_control::dto::ExternalDevice;
using ui_message::UserError;
using Code = ControlError::Code;
using Lines = std::vector<std::string>;
using Set = std::set<std::string>;

// Polls an observable condition; never used to prove that something did not happen.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Ops : public ::testing::Test {
  protected:
    void SetUp() override {
        f = tests::make_fixture(dir.path());
        f.handle.state()->config.with([](config::AppConfig& cfg) {
            cfg.devices = {tests::usb_device("d1", "Pixel", "R1"),
                           tests::usb_device("d2", "Galaxy", "R2"),
                           tests::wifi_device("d3", "Tab", "127.0.0.1", 5555)};
        });
        auto up = tests::fake_session_upcalls(starts);
        auto scripted = up.start_session;
        up.start_session = [this, scripted](
                               const app::AppHandle& h, const config::Device& d,
                               std::vector<std::string> args,
                               bool extra) -> std::expected<session::StartOutcome, UserError> {
            ++start_attempts;
            if (before_start) before_start();
            // As the real start does: without extra windows one session per device.
            if (!extra && !h.upcalls()->active_records(*h.state(), d.id).empty())
                return std::unexpected(UserError::make("session.alreadyRunning"));
            return scripted(h, d, std::move(args), extra);
        };
        upcalls = up;
        f.handle.set_upcalls(up);
        svc = std::make_unique<DeviceControlService>(f.handle);
    }

    void add_running(const std::string& device_id) {
        session::SessionRecord r;
        r.id = device_id + "#running";
        r.device_id = device_id;
        r.alias = device_id;
        r.started_at = 1;
        f.handle.state()->sessions.with([&](auto& m) { m[r.id] = r; });
    }
    bool running(const std::string& device_id) {
        return !upcalls.active_records(*f.handle.state(), device_id).empty();
    }
    void probe_ok(Set ready) { device::store_probe(f.handle, device::ProbeList{ready, {}}); }
    void set_config(const char* defaults, const char* d1_override = nullptr) {
        f.handle.state()->config.with([&](config::AppConfig& cfg) {
            cfg.defaults = config::JsonValue::parse(defaults);
            if (d1_override)
                cfg.overrides["d1"] =
                    config::OverrideEntry{true, config::JsonValue::parse(d1_override)};
        });
    }

    tests::TempDir dir;
    tests::Fixture f;
    std::shared_ptr<tests::FakeStarts> starts = std::make_shared<tests::FakeStarts>();
    app::Upcalls upcalls;
    std::atomic<int> start_attempts{0};
    std::function<void()> before_start;
    std::unique_ptr<DeviceControlService> svc;
};

}  // namespace

namespace local_control {

void PrintTo(const ControlError& e, std::ostream* os) {
    *os << e.code_text();
}

namespace dto {

void PrintTo(const ExternalActionResult& r, std::ostream* os) {
    *os << to_json(r).dump();
}
void PrintTo(const ExternalDevice& d, std::ostream* os) {
    *os << to_json(d).dump();
}

}  // namespace dto
}  // namespace local_control

namespace {

// ---- state ----

struct StateCase {
    const char* name;
    std::optional<Set> ready;          // a successful probe
    std::optional<std::string> fails;  // then a failed one
    Set running;
    std::vector<std::string> statuses;  // of d1, d2, d3
    bool probed;
    bool stale;
};
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class OpsState : public Ops, public ::testing::WithParamInterface<StateCase> {};

TEST_P(OpsState, MapsThePayload) {
    const auto& c = GetParam();
    if (c.ready) probe_ok(*c.ready);
    if (c.fails) device::store_probe(f.handle, std::unexpected(*c.fails));
    for (const auto& id : c.running) add_running(id);

    const auto s = svc->state();
    EXPECT_EQ(s.protocolVersion, 1u);
    EXPECT_EQ(s.probed, c.probed);
    EXPECT_EQ(s.stale, c.stale);
    EXPECT_EQ(s.error, c.fails ? std::optional<std::string>("设备状态暂不可用") : std::nullopt)
        << "the payload's own error text never reaches a client";
    EXPECT_EQ(s.devices, (std::vector<ExternalDevice>{
                             {"d1", "Pixel", "usb", "R1", c.statuses[0]},
                             {"d2", "Galaxy", "usb", "R2", c.statuses[1]},
                             {"d3", "Tab", "wifi", "127.0.0.1:5555", c.statuses[2]},
                         }));
    EXPECT_EQ(s.statusSequence, device::build_payload(f.handle).statusSequence);
    EXPECT_GE(s.statusSequence, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpsState,
                         ::testing::Values(StateCase{"never_probed",
                                                     std::nullopt,
                                                     std::nullopt,
                                                     {},
                                                     {"unknown", "unknown", "unknown"},
                                                     false,
                                                     false},
                                           StateCase{"never_probed_but_connected",
                                                     std::nullopt,
                                                     std::nullopt,
                                                     {"d2"},
                                                     {"unknown", "connected", "unknown"},
                                                     false,
                                                     false},
                                           StateCase{"probed",
                                                     Set{"R1", "127.0.0.1:5555"},
                                                     std::nullopt,
                                                     {},
                                                     {"idle", "offline", "idle"},
                                                     true,
                                                     false},
                                           StateCase{"probed_with_session",
                                                     Set{"R1"},
                                                     std::nullopt,
                                                     {"d1"},
                                                     {"connected", "offline", "offline"},
                                                     true,
                                                     false},
                                           StateCase{"failed_after_success",
                                                     Set{"R1"},
                                                     "adb 崩溃：boom",
                                                     {},
                                                     {"idle", "offline", "offline"},
                                                     true,
                                                     true},
                                           StateCase{"failed_first_probe",
                                                     std::nullopt,
                                                     "adb 崩溃：boom",
                                                     {"d3"},
                                                     {"unknown", "unknown", "connected"},
                                                     false,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- connect ----

TEST_F(Ops, ConnectStartsWithTheSavedParametersAndPublishes) {
    set_config(R"({"video": {"maxSize": 1024}, "advanced": {"customArgs": "--max-fps=10"}})",
               R"({"video": {"maxFps": 30}})");
    f.shell->clear_records();

    const auto r = svc->connect("d1");
    ASSERT_TRUE(r.has_value()) << r.error().code_text();
    EXPECT_EQ(*r, (ExternalActionResult{"d1", "connected", true, std::nullopt}));
    const auto calls = starts->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device.id, "d1");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-m 1024", "--max-fps=30", "--no-audio"}));
    EXPECT_FALSE(calls[0].allow_extra);
    EXPECT_EQ(f.shell->events_named("session-changed").size(), 1u);
    EXPECT_EQ(f.shell->events_named("device-status").size(), 1u);
    EXPECT_EQ(svc->locks().size(), 0u);
}

TEST_F(Ops, ConnectOfARunningDeviceChangesNothing) {
    add_running("d1");
    const auto r = svc->connect("d1");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (ExternalActionResult{"d1", "connected", false, std::nullopt}));
    EXPECT_TRUE(starts->calls().empty());
}

TEST_F(Ops, SecondConnectWaitsForTheFirstThenAnswersUnchanged) {
    std::promise<void> reached;
    std::promise<void> gate;
    auto gate_open = gate.get_future().share();
    std::atomic<bool> first_call{true};
    before_start = [&] {
        if (first_call.exchange(false)) {
            reached.set_value();
            gate_open.wait();
        }
    };

    std::expected<ExternalActionResult, ControlError> first = std::unexpected(Code::internal_error);
    std::expected<ExternalActionResult, ControlError> second =
        std::unexpected(Code::internal_error);
    std::thread a([&] { first = svc->connect("d1"); });
    reached.get_future().wait();
    std::thread b([&] { second = svc->connect("d1"); });
    // The second has the device's lock in hand and waits for it; the first still holds it.
    EXPECT_TRUE(wait_until([&] { return svc->locks().users("d1") == 2; }))
        << "the two connects do not share the device's lock";
    EXPECT_EQ(start_attempts.load(), 1) << "the second must not reach the start";
    gate.set_value();
    a.join();
    b.join();

    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, (ExternalActionResult{"d1", "connected", true, std::nullopt}));
    EXPECT_EQ(*second, (ExternalActionResult{"d1", "connected", false, std::nullopt}));
    EXPECT_EQ(starts->calls().size(), 1u);
    EXPECT_EQ(svc->locks().size(), 0u);
}

TEST_F(Ops, ActionsOnDifferentDevicesDoNotWaitForEachOther) {
    std::promise<void> reached;
    std::promise<void> gate;
    auto gate_open = gate.get_future().share();
    std::atomic<bool> first_call{true};
    before_start = [&] {
        if (first_call.exchange(false)) {
            reached.set_value();
            gate_open.wait();
        }
    };
    // d1's start is held until d2's connect has answered.
    std::expected<ExternalActionResult, ControlError> one = std::unexpected(Code::internal_error);
    std::thread a([&] { one = svc->connect("d1"); });
    reached.get_future().wait();
    auto two = std::async(std::launch::async, [&] { return svc->connect("d2"); });
    const auto answered = two.wait_for(std::chrono::seconds(10));
    gate.set_value();
    a.join();
    ASSERT_EQ(answered, std::future_status::ready) << "d2 waited for d1";
    const auto r = two.get();
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(r->changed);
    EXPECT_TRUE(one->changed);
}

TEST_F(Ops, UnknownIdIsDeviceNotFound) {
    EXPECT_EQ(svc->connect("ghost"), std::unexpected(ControlError(Code::device_not_found)));
    EXPECT_EQ(svc->disconnect("ghost"), std::unexpected(ControlError(Code::device_not_found)));
    EXPECT_EQ(start_attempts.load(), 0);
    EXPECT_EQ(svc->action_result("ghost", true, std::nullopt),
              std::unexpected(ControlError(Code::device_not_found)));
}

TEST_F(Ops, MadeUpIdsLeaveNoLockEntries) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = "made-up-" + std::to_string(i);
        (void)svc->connect(id);
        (void)svc->disconnect(id);
    }
    (void)svc->connect("d1");
    EXPECT_EQ(svc->locks().size(), 0u);
}

struct WarningCase {
    const char* name;
    std::optional<std::string> start_warning;
    bool degraded;
    std::optional<std::string> warning;
};
void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

class OpsWarning : public Ops, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(OpsWarning, NoticeWinsOverTheStartsWarning) {
    const auto& c = GetParam();
    session::StartOutcome outcome;
    if (c.start_warning)
        outcome.warning = UserError::make(*c.start_warning).with_detail("磁盘已满");
    outcome.degraded = c.degraded;
    starts->answer(outcome);
    const auto r = svc->connect("d2");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (ExternalActionResult{"d2", "connected", true, c.warning}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpsWarning,
                         ::testing::Values(WarningCase{"none", std::nullopt, false, std::nullopt},
                                           WarningCase{"start_warning", "session.timeSaveFailed",
                                                       false, "session.timeSaveFailed"},
                                           WarningCase{"degraded", std::nullopt, true,
                                                       "session.windowArrangementDegraded"},
                                           WarningCase{"both", "session.timeSaveFailed", true,
                                                       "session.windowArrangementDegraded"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartFailureCase {
    const char* name;
    std::string code;
    Code mapped;
};
void PrintTo(const StartFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OpsStartFailure : public Ops, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(OpsStartFailure, MapsToTheInterfaceError) {
    const auto& c = GetParam();
    starts->answer(std::unexpected(UserError::make(c.code).with_detail("adb 说不行")));
    tests::LogMark mark;
    EXPECT_EQ(svc->connect("d1"), std::unexpected(ControlError(c.mapped)));
    EXPECT_EQ(mark.since(),
              (Lines{"[WARN] [local-control] 设备操作失败（" + c.code + "）：adb 说不行"}));
    EXPECT_FALSE(running("d1"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpsStartFailure,
    ::testing::Values(
        StartFailureCase{"offline", "session.deviceOffline", Code::device_unavailable},
        StartFailureCase{"no_connection", "session.connectionUnknown", Code::device_unavailable},
        StartFailureCase{"link", "session.linkFailed", Code::operation_failed},
        StartFailureCase{"environment", "session.environmentNotReady", Code::operation_failed},
        StartFailureCase{"start", "session.startFailed", Code::operation_failed},
        StartFailureCase{"unlisted", "session.timeSaveFailed", Code::internal_error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ops, AFailingBlockingTaskIsAnInternalError) {
    before_start = [] { throw std::runtime_error("boom"); };
    tests::LogMark mark;
    EXPECT_EQ(svc->connect("d1"), std::unexpected(ControlError(Code::internal_error)));
    EXPECT_EQ(
        mark.since(),
        (Lines{"[WARN] [local-control] 设备操作失败（error.internal）：后台任务执行失败：boom"}));
    EXPECT_EQ(svc->locks().size(), 0u) << "the lock is released on the failure path too";
}

// ---- disconnect ----

TEST_F(Ops, DisconnectWithoutSessionsChangesNothingAndSendsNothing) {
    probe_ok({"R1"});
    f.shell->clear_records();
    const auto r = svc->disconnect("d1");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (ExternalActionResult{"d1", "idle", false, std::nullopt}));
    EXPECT_TRUE(f.shell->events().empty());
}

TEST_F(Ops, DisconnectStopsEverySessionOfTheDevice) {
    probe_ok({"R1"});
    add_running("d1");
    add_running("d2");
    f.shell->clear_records();
    const auto r = svc->disconnect("d1");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (ExternalActionResult{"d1", "idle", true, std::nullopt}));
    EXPECT_FALSE(running("d1"));
    EXPECT_TRUE(running("d2"));
    EXPECT_EQ(f.shell->events_named("session-changed").size(), 1u);
    EXPECT_EQ(f.shell->events_named("device-status").size(), 1u);
}

TEST_F(Ops, AFailedStopIsAnOperationFailureAndStillPublishes) {
    add_running("d1");
    upcalls.stop_sessions_of_device = [](const app::AppHandle&,
                                         const std::string&) -> std::expected<bool, std::string> {
        return std::unexpected(std::string("结束会话失败：EPERM"));
    };
    f.handle.set_upcalls(upcalls);
    f.shell->clear_records();
    tests::LogMark mark;
    EXPECT_EQ(svc->disconnect("d1"), std::unexpected(ControlError(Code::operation_failed)));
    EXPECT_EQ(
        mark.since(),
        (Lines{"[WARN] [local-control] 设备操作失败（session.stopFailed）：结束会话失败：EPERM"}));
    EXPECT_EQ(f.shell->events_named("session-changed").size(), 1u);
}

// ---- the error mapping ----

TEST(OpsUserErrors, MapToInterfaceErrors) {
    const struct {
        const char* code;
        Code mapped;
    } cases[] = {
        {"device.notFound", Code::device_not_found},
        {"session.deviceNotFound", Code::device_not_found},
        {"session.deviceOffline", Code::device_unavailable},
        {"session.connectionUnknown", Code::device_unavailable},
        {"session.alreadyRunning", Code::operation_conflict},
        {"session.environmentNotReady", Code::operation_failed},
        {"session.linkFailed", Code::operation_failed},
        {"session.startFailed", Code::operation_failed},
        {"session.stopFailed", Code::operation_failed},
        {"session.noSession", Code::internal_error},
        {"error.internal", Code::internal_error},
        {"", Code::internal_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        tests::LogMark quiet;
        EXPECT_EQ(ControlError::from_user_error(UserError::make(c.code)), ControlError(c.mapped));
        EXPECT_TRUE(quiet.since().empty()) << "no detail, no line";
        tests::LogMark mark;
        EXPECT_EQ(ControlError::from_user_error(UserError::make(c.code).with_detail("细节")),
                  ControlError(c.mapped));
        EXPECT_EQ(mark.since(), (Lines{std::string("[WARN] [local-control] 设备操作失败（") +
                                       c.code + "）：细节"}));
    }
}

// ---- the device locks ----

TEST(OpsDeviceLocks, OneLockPerIdInUseAndNoEntryAfterwards) {
    DeviceLocks locks;
    auto a = locks.lookup("x");
    auto b = locks.lookup("x");
    auto c = locks.lookup("y");
    EXPECT_EQ(a, b) << "two users of one id share one lock";
    EXPECT_NE(a, c);
    EXPECT_EQ(locks.users("x"), 2);
    a.reset();
    b.reset();
    const auto z = locks.lookup("z");  // prunes the unused entry of x
    EXPECT_EQ(locks.users("x"), 0);
    EXPECT_EQ(locks.size(), 2u) << "only y and z, still referenced, are left";
    {
        const auto held = locks.acquire("w");
        EXPECT_EQ(locks.users("w"), 1);
        EXPECT_EQ(locks.size(), 3u);
    }
    EXPECT_EQ(locks.users("w"), 0);
    EXPECT_EQ(locks.size(), 2u) << "a hold removes its entry when it lets go";
}

TEST(OpsDeviceLocks, AWaiterGetsTheLockOnlyAfterTheHolderLetsGo) {
    DeviceLocks locks;
    std::promise<void> holding;
    std::promise<void> let_go;
    std::atomic<bool> second_in{false};
    std::thread first([&] {
        const auto held = locks.acquire("x");
        holding.set_value();
        let_go.get_future().wait();
    });
    holding.get_future().wait();
    std::thread second([&] {
        const auto held = locks.acquire("x");
        second_in = true;
    });
    EXPECT_TRUE(wait_until([&] { return locks.users("x") == 2; }));
    EXPECT_FALSE(second_in.load()) << "the first still holds the lock";
    let_go.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(second_in.load());
    EXPECT_EQ(locks.size(), 0u);
}

}  // namespace
