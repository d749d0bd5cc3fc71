// The wireless re-link before a session, end to end over the fake adb (its connect output) and
// the fake adb server (its ready list), with a scripted mDNS query.
#include "session/relink.hpp"

#include "context/data_root.hpp"
#include "context/state.hpp"
#include "device/timing.hpp"
#include "device/wireless/cancel.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/timing.hpp"
#include "foundation/fs_atomic.hpp"
#include "support/devices.hpp"
#include "support/fake_adb_server.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Lines = std::vector<std::string>;
using LinkResult = std::expected<std::string, std::string>;
using wireless::MdnsKind;
using wireless::MdnsService;

constexpr const char* kAlias = "客厅平板";

// The mDNS query the look-up polls. Each answer is the scripted service list; with
// `close_window` the answer also raises the scan-cancel flag, so a look-up that finds nothing
// ends after this answer instead of polling out its 4-second window (the look-up clears the
// flag when it starts, so this stops only the look-up under test).
struct MdnsScript {
    std::mutex mu;
    std::vector<MdnsService> services;
    std::optional<std::string> error;
    bool close_window = true;
    int queries = 0;

    wireless::MdnsResult answer() {
        std::lock_guard lk(mu);
        ++queries;
        if (close_window) wireless::SCAN_CANCELLED.store(true);
        if (error) return std::unexpected(*error);
        return services;
    }
    int query_count() {
        std::lock_guard lk(mu);
        return queries;
    }
};

json connect_rule(const std::string& target, const std::string& stdout_text) {
    return json{{"args", {"connect", target}}, {"stdout", stdout_text}};
}

class Relink : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_.path();
        scrcpy_dir_ = root_ / "scrcpy";
        fs::create_directories(scrcpy_dir_);
        tests::install_fake_tools(scrcpy_dir_);

        device::Timing dt;
        dt.runner_poll = std::chrono::milliseconds(2);
        device::set_timing(dt);
        wireless::Timing wt;
        wt.mdns_pause = std::chrono::milliseconds(1);
        wireless::set_timing(wt);
        auto ops = wireless::default_ops();
        ops.mdns_query = [m = mdns_](const app::AppHandle&) { return m->answer(); };
        wireless::set_ops(std::move(ops));

        shell_ = std::make_shared<tests::FakeShell>(root_ / "data");
        auto cfg = config::AppConfig::fresh();
        cfg.scrcpyDir = scrcpy_dir_.string();
        cfg.devices = {tests::wifi_device("dev-1", kAlias, "10.0.0.2", 5555),
                       tests::usb_device("dev-2", "备用机", "R5CT")};
        cfg.deviceList.manualOrder = {"dev-1", "dev-2"};
        cfg.deviceList.revision = 7;
        state_ = std::make_shared<app::AppState>(cfg);
        handle_ = app::AppHandle(shell_);
        handle_.register_state(state_);
    }

    void TearDown() override {
        fs_atomic::set_fault_hook({});
        wireless::SCAN_CANCELLED.store(false);
        wireless::reset_ops();
        wireless::set_timing({});
        device::set_timing({});
    }

    void set_adb_rules(const json& rules) {
        tests::write_fake_scenario(scrcpy_dir_, json{{"adb", rules}});
    }
    // What adb's server lists, one "serial\tstate" line each.
    void set_ready(const std::string& list) { adb_.server().set_devices(list); }

    config::Device saved_device() { return state_->config.copy().devices.front(); }

    // The targets of the connects that ran, in order.
    Lines connects() {
        Lines out;
        for (const auto& run : tests::fake_tool_runs(scrcpy_dir_)) {
            EXPECT_EQ(run["tool"], "adb");
            const auto& argv = run["argv"];
            EXPECT_EQ(argv.size(), 2u) << argv.dump();
            if (argv.size() == 2 && argv[0] == "connect") out.push_back(argv[1]);
        }
        return out;
    }

    // The re-link's own log lines (the probe's recovery and failure lines left out).
    Lines relink_lines() {
        Lines out;
        for (auto& line : mark_.since())
            if (line.find("连接标识探测") == std::string::npos) out.push_back(std::move(line));
        return out;
    }

    std::optional<json> last_status_payload() {
        auto events = shell_->events_named("device-status");
        if (events.empty()) return std::nullopt;
        return events.back().payload;
    }

    tests::TempDir temp_{"relink"};
    fs::path root_;
    fs::path scrcpy_dir_;
    std::shared_ptr<MdnsScript> mdns_ = std::make_shared<MdnsScript>();
    std::shared_ptr<tests::FakeShell> shell_;
    std::shared_ptr<app::AppState> state_;
    app::AppHandle handle_;
    tests::AdbServerSocket adb_;
    tests::LogMark mark_;
};

// ---- attempt_link ----

struct AttemptCase {
    const char* name;
    json rules;                        // the fake adb's answers
    std::optional<std::string> ready;  // the server's list; none: no server (probe fails)
    bool remove_adb = false;           // the scrcpy folder lacks adb
    session::LinkAttempt expected;
    Lines log;
};

TEST_F(Relink, AttemptJudgesByTheReadyListAfterTheConnect) {
    const std::string target = "10.0.0.2:5555";
    const AttemptCase cases[] = {
        {"listed ready after the connect",
         json::array({connect_rule(target, "connected to 10.0.0.2:5555\n")}),
         "10.0.0.2:5555\tdevice\n",
         false,
         session::LinkAttempt::ready(),
         {"[INFO] [device] 无线链路已建立（客厅平板）：connected to 10.0.0.2:5555"}},
        {"already connected counts once listed",
         json::array({connect_rule(target, "already connected to 10.0.0.2:5555\n")}),
         "R5CT\tdevice\n10.0.0.2:5555\tdevice\n",
         false,
         session::LinkAttempt::ready(),
         {"[INFO] [device] 无线链路已建立（客厅平板）：already connected to 10.0.0.2:5555"}},
        {"adb says connected but lists it offline",
         json::array({connect_rule(target, "connected to 10.0.0.2:5555\n")}),
         "10.0.0.2:5555\toffline\n",
         false,
         session::LinkAttempt::not_ready("connected to 10.0.0.2:5555"),
         {"[WARN] [device] 无线链路建立失败（客厅平板）：connected to 10.0.0.2:5555"}},
        {"failed to connect with exit status 0",
         json::array({connect_rule(
             target, "  failed to connect to '10.0.0.2:5555': Connection refused\r\n")}),
         "",
         false,
         session::LinkAttempt::not_ready(
             "failed to connect to '10.0.0.2:5555': Connection refused"),
         {"[WARN] [device] 无线链路建立失败（客厅平板）：failed to connect to '10.0.0.2:5555': "
          "Connection refused"}},
        {"silent adb and not listed",
         json::array({connect_rule(target, " \n")}),
         "",
         false,
         session::LinkAttempt::not_ready("设备仍不可达"),
         {"[WARN] [device] 无线链路建立失败（客厅平板）：设备仍不可达"}},
        {"no probe ever succeeded: unknown is not ready",
         json::array({connect_rule(target, "connected to 10.0.0.2:5555\n")}),
         std::nullopt,
         false,
         session::LinkAttempt::not_ready("connected to 10.0.0.2:5555"),
         {"[WARN] [device] 无线链路建立失败（客厅平板）：connected to 10.0.0.2:5555"}},
        {"connect exits non-zero",
         json::array({{{"args", {"connect", target}},
                       {"stderr", "error: cannot connect to daemon\n"},
                       {"exit", 1}}}),
         "10.0.0.2:5555\tdevice\n",
         false,
         session::LinkAttempt::failed("error: cannot connect to daemon"),
         {"[WARN] [device] 无线链路建立失败（客厅平板）：error: cannot connect to daemon"}},
        {"no adb in the folder",
         json::array(),
         "10.0.0.2:5555\tdevice\n",
         true,
         session::LinkAttempt::failed("运行环境内未找到 adb"),
         {"[WARN] [device] 无线链路建立失败（客厅平板）：运行环境内未找到 adb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::TempDir case_dir{"relink-attempt"};
        const fs::path dir = case_dir.path() / "scrcpy";
        fs::create_directories(dir);
        tests::install_fake_tools(dir);
        if (c.remove_adb) fs::remove(dir / "adb");
        tests::write_fake_scenario(dir, json{{"adb", c.rules}});
        auto state = std::make_shared<app::AppState>(state_->config.copy());
        auto shell = std::make_shared<tests::FakeShell>(case_dir.path() / "data");
        app::AppHandle handle(shell);
        handle.register_state(state);
        tests::AdbServerSocket socket;
        if (c.ready) socket.server().set_devices(*c.ready);
        tests::LogMark mark;

        const auto got = session::attempt_link(handle, *state, dir, saved_device(), target);

        EXPECT_EQ(got, c.expected) << got.text;
        Lines lines;
        for (auto& l : mark.since())
            if (l.find("连接标识探测") == std::string::npos) lines.push_back(std::move(l));
        EXPECT_EQ(lines, c.log);
        if (c.expected.kind != session::LinkAttempt::Kind::Failed) {
            // After every connect that ran, the probe was refreshed and the status published.
            EXPECT_EQ(state->adb_probe.copy().ready.has_value(), c.ready.has_value());
            EXPECT_EQ(shell->events_named("device-status").size(), 1u);
        } else {
            EXPECT_TRUE(shell->events_named("device-status").empty());
        }
    }
}

// ---- ensure_wireless_link: no new port ----

struct NoNewPortCase {
    const char* name;
    std::string ip;  // the saved address
    json rules;
    std::string ready;
    std::vector<MdnsService> announced;
    std::optional<std::string> mdns_error;
    LinkResult expected;
    Lines connects;
    bool looked_up;
    Lines log;
};

TEST_F(Relink, WithoutAnotherPortTheFirstAttemptDecides) {
    const std::vector<NoNewPortCase> cases = {
        {"ready at once",
         "10.0.0.2",
         json::array({connect_rule("10.0.0.2:5555", "connected to 10.0.0.2:5555\n")}),
         "10.0.0.2:5555\tdevice\n",
         {{"10.0.0.2", 37000, MdnsKind::Connect}},
         std::nullopt,
         "10.0.0.2:5555",
         {"10.0.0.2:5555"},
         false,
         {"[INFO] [device] 无线链路已建立（客厅平板）：connected to 10.0.0.2:5555"}},
        {"saved address with blanks around it",
         " 10.0.0.2\t",
         json::array({connect_rule("10.0.0.2:5555", "connected to 10.0.0.2:5555\n")}),
         "10.0.0.2:5555\tdevice\n",
         {},
         std::nullopt,
         "10.0.0.2:5555",
         {"10.0.0.2:5555"},
         false,
         {"[INFO] [device] 无线链路已建立（客厅平板）：connected to 10.0.0.2:5555"}},
        {"connect fails: no look-up",
         "10.0.0.2",
         json::array({{{"args", {"connect", "10.0.0.2:5555"}},
                       {"stderr", "adb: unable to connect\n"},
                       {"exit", 1}}}),
         "10.0.0.2:37000\tdevice\n",
         {{"10.0.0.2", 37000, MdnsKind::Connect}},
         std::nullopt,
         std::unexpected("adb: unable to connect"),
         {"10.0.0.2:5555"},
         false,
         {"[WARN] [device] 无线链路建立失败（客厅平板）：adb: unable to connect"}},
        {"host name instead of IPv4: no look-up",
         "pixel.lan",
         json::array({connect_rule("pixel.lan:5555",
                                   "failed to connect to 'pixel.lan:5555': No route to host\n")}),
         "10.0.0.2:37000\tdevice\n",
         {{"10.0.0.2", 37000, MdnsKind::Connect}},
         std::nullopt,
         std::unexpected("failed to connect to 'pixel.lan:5555': No route to host"),
         {"pixel.lan:5555"},
         false,
         {"[WARN] [device] 无线链路建立失败（客厅平板）：failed to connect to 'pixel.lan:5555': No "
          "route to host"}},
        {"an address with a leading zero is not IPv4",
         "10.0.0.02",
         json::array({connect_rule("10.0.0.02:5555", "")}),
         "",
         {{"10.0.0.2", 37000, MdnsKind::Connect}},
         std::nullopt,
         std::unexpected("设备仍不可达"),
         {"10.0.0.02:5555"},
         false,
         {"[WARN] [device] 无线链路建立失败（客厅平板）：设备仍不可达"}},
        {"mDNS announces only the saved port",
         "10.0.0.2",
         json::array({connect_rule("10.0.0.2:5555", "failed to connect to 10.0.0.2:5555\n")}),
         "",
         {{"10.0.0.2", 5555, MdnsKind::Connect}, {"10.0.0.2", 41000, MdnsKind::Pairing}},
         std::nullopt,
         std::unexpected("failed to connect to 10.0.0.2:5555"),
         {"10.0.0.2:5555"},
         true,
         {"[WARN] [device] 无线链路建立失败（客厅平板）：failed to connect to 10.0.0.2:5555"}},
        {"mDNS announces another port for another address only",
         "10.0.0.2",
         json::array({connect_rule("10.0.0.2:5555", "")}),
         "10.0.0.3:40000\tdevice\n",
         {{"10.0.0.3", 40000, MdnsKind::Connect}, {"10.0.0.20", 40001, MdnsKind::Legacy}},
         std::nullopt,
         std::unexpected("设备仍不可达"),
         {"10.0.0.2:5555"},
         true,
         {"[WARN] [device] 无线链路建立失败（客厅平板）：设备仍不可达"}},
        {"mDNS query fails",
         "10.0.0.2",
         json::array({connect_rule("10.0.0.2:5555", "failed to connect to 10.0.0.2:5555\n")}),
         "",
         {},
         std::string("adb 服务器未响应"),
         std::unexpected("failed to connect to 10.0.0.2:5555"),
         {"10.0.0.2:5555"},
         true,
         {"[WARN] [device] 无线链路建立失败（客厅平板）：failed to connect to 10.0.0.2:5555"}},
    };
    const auto before = state_->config.copy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scrcpy_dir_ / "fake-log.jsonl");
        set_adb_rules(c.rules);
        set_ready(c.ready);
        {
            std::lock_guard lk(mdns_->mu);
            mdns_->services = c.announced;
            mdns_->error = c.mdns_error;
            mdns_->queries = 0;
        }
        tests::LogMark mark;
        auto device = saved_device();
        device.ip = c.ip;

        const auto got = session::ensure_wireless_link(handle_, device);

        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(connects(), c.connects);
        EXPECT_EQ(mdns_->query_count() > 0, c.looked_up);
        Lines lines;
        for (auto& l : mark.since())
            if (l.find("连接标识探测") == std::string::npos) lines.push_back(std::move(l));
        EXPECT_EQ(lines, c.log);
        EXPECT_EQ(state_->config.copy(), before) << "nothing saved";
    }
    std::error_code ec;
    EXPECT_FALSE(fs::exists(*config::config_path(handle_), ec)) << "nothing written";
}

// ---- ensure_wireless_link: a new port ----

class RelinkNewPort : public Relink {
  protected:
    void SetUp() override {
        Relink::SetUp();
        set_adb_rules(
            json::array({connect_rule("10.0.0.2:5555",
                                      "failed to connect to '10.0.0.2:5555': Connection "
                                      "refused\n"),
                         connect_rule("10.0.0.2:37000", "connected to 10.0.0.2:37000\n")}));
        set_ready("R5CT\tdevice\n10.0.0.2:37000\tdevice\n");
        std::lock_guard lk(mdns_->mu);
        // The saved port is still announced beside the new one (a stale record), and a higher
        // port too: the lowest other port is the one tried.
        mdns_->services = {{"10.0.0.2", 5555, MdnsKind::Connect},
                           {"10.0.0.2", 39000, MdnsKind::Connect},
                           {"10.0.0.2", 37000, MdnsKind::Connect},
                           {"10.0.0.2", 36000, MdnsKind::Pairing}};
        mdns_->close_window = false;  // the look-up stops at the first answer with a port
    }
};

TEST_F(RelinkNewPort, LinksSavesAndPublishesTheNewPort) {
    const auto got = session::ensure_wireless_link(handle_, saved_device());

    ASSERT_EQ(got, LinkResult("10.0.0.2:37000"));
    EXPECT_EQ(connects(), (Lines{"10.0.0.2:5555", "10.0.0.2:37000"}));
    EXPECT_EQ(mdns_->query_count(), 1);
    EXPECT_EQ(relink_lines(),
              (Lines{"[WARN] [device] 无线链路建立失败（客厅平板）：failed to connect to "
                     "'10.0.0.2:5555': Connection refused",
                     "[INFO] [device] 连接失败后自动解析端口（客厅平板）：5555 → 37000",
                     "[INFO] [device] 无线链路已建立（客厅平板）：connected to 10.0.0.2:37000"}));

    // In memory: the port and the connection id, the revision one up, the other device alone.
    const auto cfg = state_->config.copy();
    ASSERT_EQ(cfg.devices.size(), 2u);
    EXPECT_EQ(cfg.devices[0].port, 37000);
    EXPECT_EQ(cfg.devices[0].connection_id(), *got);
    EXPECT_EQ(cfg.devices[1], tests::usb_device("dev-2", "备用机", "R5CT"));
    EXPECT_EQ(cfg.deviceList.revision, 8u);

    // On disk: the same.
    std::ifstream in(*config::config_path(handle_));
    ASSERT_TRUE(in) << "the configuration was written";
    const json file = json::parse(in);
    EXPECT_EQ(file["devices"][0]["port"], 37000);
    EXPECT_EQ(file["deviceList"]["revision"], 8);

    // The last status payload carries the new port and shows the device idle on it.
    const auto status = last_status_payload();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["devices"][0]["port"], 37000);
    EXPECT_EQ((*status)["deviceList"]["revision"], 8);
    EXPECT_EQ((*status)["statuses"]["dev-1"], "idle");
}

TEST_F(RelinkNewPort, SecondAttemptThatDoesNotLinkIsTheErrorAndSavesNothing) {
    struct Case {
        const char* name;
        json second_rule;
        std::string error;
    };
    const Case cases[] = {
        {"not listed after the connect",
         connect_rule("10.0.0.2:37000", "failed to connect to 10.0.0.2:37000\n"),
         "failed to connect to 10.0.0.2:37000"},
        {"the connect fails",
         {{"args", {"connect", "10.0.0.2:37000"}}, {"stderr", "adb: timed out\n"}, {"exit", 1}},
         "adb: timed out"},
    };
    const auto before = state_->config.copy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scrcpy_dir_ / "fake-log.jsonl");
        set_adb_rules(json::array({connect_rule("10.0.0.2:5555", ""), c.second_rule}));
        set_ready("R5CT\tdevice\n");

        const auto got = session::ensure_wireless_link(handle_, saved_device());

        EXPECT_EQ(got, LinkResult(std::unexpected(c.error)));
        EXPECT_EQ(connects(), (Lines{"10.0.0.2:5555", "10.0.0.2:37000"}));
        EXPECT_EQ(state_->config.copy(), before);
    }
}

TEST_F(RelinkNewPort, NewPortThatCannotBeSavedStillLinks) {
    struct Case {
        const char* name;
        std::function<void(app::AppState&)> arrange;
        std::string detail_prefix;  // of the WARN line, after the device id
    };
    const std::vector<Case> cases = {
        {"the file cannot be written",
         [](app::AppState&) {
             fs_atomic::set_fault_hook(
                 [](fs_atomic::Step step, const fs::path&) -> std::optional<int> {
                     if (step == fs_atomic::Step::Rename) return EACCES;
                     return std::nullopt;
                 });
         },
         ""},
        {"another saved device holds the new address",
         [](app::AppState& state) {
             auto cfg = state.config.lock();
             cfg->devices.push_back(tests::usb_device("dev-3", "旧记录", "10.0.0.2:37000"));
             cfg->deviceList.manualOrder.push_back("dev-3");
         },
         "连接标识 10.0.0.2:37000 已被其他设备使用"},
    };
    const auto original = state_->config.copy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *state_->config.lock() = original;
        fs_atomic::set_fault_hook({});
        fs::remove(scrcpy_dir_ / "fake-log.jsonl");
        c.arrange(*state_);
        const auto before = state_->config.copy();
        tests::LogMark mark;

        const auto got = session::ensure_wireless_link(handle_, saved_device());

        EXPECT_EQ(got, LinkResult("10.0.0.2:37000"));
        EXPECT_EQ(connects(), (Lines{"10.0.0.2:5555", "10.0.0.2:37000"}));
        EXPECT_EQ(state_->config.copy(), before) << "the saved port stays";
        const auto lines = mark.since();
        ASSERT_FALSE(lines.empty());
        const std::string prefix = "[WARN] [device] 自动解析的新端口写回失败（dev-1）：";
        EXPECT_TRUE(lines.back().starts_with(prefix + c.detail_prefix)) << lines.back();
        EXPECT_GT(lines.back().size(), prefix.size()) << "the line names the cause";
        const auto status = last_status_payload();
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["devices"][0]["port"], 5555);
    }
}

}  // namespace
